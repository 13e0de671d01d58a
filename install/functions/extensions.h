// The product's extension functions (registered by usr_13): they read a
// line or a value from a text file, replace, add or delete lines, back a
// file up, look for a text in a batch file, pick the next free setting of
// a list, change the drive, run a program with one argument and read
// hexadecimal. Edited files are written whole to "kevo.tmp" beside them and
// put in their place in one step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Project;
struct Variable;

// A line of a text file as read in text mode: with its line end, except a
// last line that has none.
using TextLines = std::vector<std::string>;
// The lines of a file; none when it cannot be opened.
std::optional<TextLines> read_text_lines(std::string_view path);

// The text functions behind the handlers, on lines already read.
std::optional<std::string> readline_value(const TextLines& lines, std::uint16_t n,
                                          const std::optional<std::string>& key);
std::int32_t hextodec(std::string_view text);
std::string nextavail(std::string_view list, std::string_view current);
TextLines replace_lines(const TextLines& lines, std::string_view key, std::string_view replacement);
// @AddFileStr's pass: the new lines and whether the anchor was met.
struct AddResult {
  TextLines lines;
  bool anchor_found = false;
};
AddResult add_lines(const TextLines& lines, std::string_view text, std::string_view key,
                    std::uint16_t line, std::string_view anchor, std::uint16_t mode);
TextLines delete_block(const TextLines& lines, std::string_view start, std::string_view end);
bool batstr_exists(const TextLines& lines, std::string_view text);
// The backup's name: the extension of the file's own name replaced.
std::string backup_name(std::string_view file, std::string_view extension);

// Registers the product's extension functions, in their fixed order (the
// program puts this in as the hook usr_13).
void register_extensions(Project& project);

void r_readline(Project& project, int handle, Variable& self);
void d_spawn(Project& project, int handle, Variable& self);
void r_hextodec2(Project& project, int handle, Variable& self);
void set_cursor(Project& project, int handle, Variable& self);
void r_strcpy(Project& project, int handle, Variable& self);
void r_nextavail(Project& project, int handle, Variable& self);
void r_replacefilestr(Project& project, int handle, Variable& self);
void r_addfilestr(Project& project, int handle, Variable& self);
void r_deletefileblk(Project& project, int handle, Variable& self);
void r_backup(Project& project, int handle, Variable& self);
void r_chdrive(Project& project, int handle, Variable& self);
void r_batstrexists(Project& project, int handle, Variable& self);

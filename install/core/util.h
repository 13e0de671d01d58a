// Helpers on DOS path text: splitting a path into drive, directory, name and
// extension, making a path absolute against a directory, slashes, trailing
// backslashes and bounded copies. Whole-file copies by handle and by name
// live here too. No directory searches (exists.h, wildcard.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Splits `path` into its parts; each output that is given receives one:
// the drive letter ("" when none), the directory (with a backslash in front
// and at the end, "" when none), the base name (at most 8 characters) and
// the extension (at most 3, without its ".").
void parse_file(std::string_view path, std::string* drive, std::string* dir, std::string* name,
                std::string* ext);

// Makes `path` absolute against the directory `base`: "." and ".."
// components at its start are resolved, a leading backslash keeps only the
// base's drive, "X:name" is taken against drive X's current directory. A
// path that already has a drive and a backslash is left alone. The result is
// cut to size − 1 characters. A component of three or more periods ends the
// run with a fatal error.
std::string& make_rel_abs(std::string& path, std::size_t size, std::string_view base);

// Every forward slash becomes a backslash.
std::string& fixslashes(std::string& text);

// A copy (at most 254 characters) of `dir` without its trailing backslash;
// a single character is kept as it is. None for none.
std::optional<std::string> trim_dir(std::optional<std::string_view> dir);

// Copies at most n − 1 characters of `text` into `dest`; gives the length.
std::size_t s_strncpy(std::string& dest, std::string_view text, std::size_t n);

// Copies the file `source` to `dest` (replacing it) with the source's date
// and time: the bytes copied, or −1 when the source does not exist or is
// the destination itself.
std::int32_t s_copy(std::string_view source, std::string_view dest);

// Copies from the input's current position to its end: the bytes copied.
std::int32_t s_copy_handles(int in, int out);

// Copies `count` bytes (−1: to the end) from the input's current position;
// gives the bytes copied, fewer when the input ends first.
std::int32_t s_copy_handles_len(int in, int out, std::int32_t count);

// Output files and their directories: `smart_open_out` opens a planned
// file's output as its overwrite rule says (replaced, kept, asked, appended
// to, continued), and `mkpath` makes every missing level of an output
// directory. The output being written is tracked, so that a run that ends
// in the middle of it leaves no partial or damaged file under its name.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

struct Project;
struct FileRecord;

// Overwrite rules, held in FileRecord::overwrite as their keyword's token.
inline constexpr std::int16_t kOverwriteToken = 82, kAskOverwriteToken = 83,
                              kNoOverwriteToken = 101;

// Makes the directory `dir` (beginning with a backslash) on `drive` (an
// index 0..25, or a letter), level by level from the root, showing
// "Making: %s" for each level it creates. Leaves the current drive and
// directory at the deepest level. A drive that cannot be selected or a level
// that cannot be made or entered ends the run.
void mkpath(Project& project, int drive, std::string_view dir);

// Opens the output of `record` for writing: the handle, or -1 when the
// overwrite rule (or the user) keeps an existing file (the record is then
// marked skip). Brings the right output disk when the output drive is not
// fixed. A new file and an append are written under a temporary name (an
// append starts as a copy of the old file); a continuation opens the file
// being written at its end.
int smart_open_out(Project& project, FileRecord& record);

// The output file being written: `smart_open_out` starts tracking it. It
// is written under a temporary name beside its own (whole.h), or, for an
// append the drive has no room to copy, in place. `output_complete` puts
// it under its name; until then a run that ends removes it (an append in
// place is cut back to its old length). `track_handle` names the handle
// now open on it.
void track_handle(int handle);
void output_complete();
// The file where the output for `path` is being written now, and the
// other way round: the name the file being written will take.
std::string output_file(const std::string& path);
std::string output_name(const std::string& file);
// Closes the tracked file's handle and removes it or cuts it back.
void abandon_output();

// Abandons the tracked output when the scope is left by the run ending.
class OutputGuard {
 public:
  OutputGuard() = default;
  OutputGuard(const OutputGuard&) = delete;
  OutputGuard& operator=(const OutputGuard&) = delete;
  ~OutputGuard() {
    if (std::uncaught_exceptions() > exceptions_) abandon_output();
  }

 private:
  int exceptions_ = std::uncaught_exceptions();
};

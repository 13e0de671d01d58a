// The script checker behind `--check`: reads a whole script with the
// installer's own tokenizer and readers, every line and every branch
// whatever the conditions, and checks its disk blocks against the disks in
// the input drive. It runs, asks and writes nothing; what it finds is a
// list of errors and warnings with their lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Project;

namespace check {

struct Finding {
  std::uint32_t line = 0;  // 0: the script as a whole
  bool error = true;       // else a warning
  std::string text;
};

// Reads the script on `handle` to its end. `project` holds the built-in
// variables and functions (`init` has run); the script's declarations are
// added to it. `input_drive` is the drive whose disks (its media, for a
// removable drive) the disk blocks, files and @Chain targets are checked
// against; 0 checks the script alone. Findings come in line order.
std::vector<Finding> check_script(int handle, Project& project, char input_drive);

// "NAME:LINE: error: TEXT" per finding, then the count ("2 errors, 1 warning").
std::string report(const std::vector<Finding>& findings, const std::string& name);

// 1 when a finding is an error, else 0: the checker's exit code.
int exit_code(const std::vector<Finding>& findings);

}  // namespace check

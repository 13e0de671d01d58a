// A dry run (--plan): nothing on a drive, an image or the card changes and
// no program runs. The DOS and runtime calls that would act consult the
// switch here, note what they would have done with the script line that
// asked for it, and answer as though they had done it. Not the plan itself
// (the installer prints the actions with it).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dryrun {

struct Action {
  unsigned long line = 0;  // the script line being read (0: none)
  std::string kind;        // "write", "delete", "rename", "mkdir", "rmdir", "attrib", "date",
                           // "run", "setenv"
  std::string target;      // a DOS path, a program, a command or an environment entry
  std::string detail;      // the new name, the arguments or the attributes ("" : none)
};

// Turns the dry run on or off; turning it either way forgets every action
// and every name the dry run made.
void set_active(bool on);
bool active();

// Gives the line the actions are noted with.
void set_line_source(std::function<unsigned long()> source);

// Notes an action; one that repeats the last one is noted once.
void note(std::string_view kind, std::string_view target, std::string_view detail = "");
const std::vector<Action>& actions();

// What the dry run has made, so that the calls after it find it as they
// would in the real run: directories, and files with what was written to
// them, by their full DOS paths in upper case.
void made_directory(const std::string& path);
bool is_made_directory(const std::string& path);
// A file made (empty) under `path`; `real`: a file of that name is on the
// drive (the run would replace it).
std::vector<unsigned char>& made_file(const std::string& path, bool real);
bool is_made_file(const std::string& path);
std::vector<unsigned char>& made_file_data(const std::string& path);
// A made file renamed: a new one is noted as written under its new name; one
// that replaces a file on the drive is noted as a rename. `to_real`: a file
// of the new name is on the drive.
void moved_file(const std::string& from, const std::string& to, bool to_real);
// A made file deleted: a new one leaves nothing to note; one that stands
// for a file on the drive is noted as deleted.
void deleted_file(const std::string& path);

}  // namespace dryrun

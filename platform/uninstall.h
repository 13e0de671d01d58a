// diskset-install --uninstall RESULT: undoes the installation whose result
// file (--result) is given, on the drives of this run. A file the run
// wrote goes when it still holds what the run wrote (size and CRC); a
// directory the run made goes once it is empty; AUTOEXEC.BAT and
// CONFIG.SYS come back from their backups when they still hold the run's
// text. Whatever the user changed since stays, and the listing says why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uninstall {

// What the reader takes from a result file.
struct WrittenFile {
  std::string path;  // full DOS path
  std::uint32_t size = 0;
  std::uint16_t crc = 0;
};
struct SystemFile {
  WrittenFile file;    // the text the run left there
  std::string backup;  // "" when the run created the file
};
struct Installed {
  std::vector<WrittenFile> written;
  std::vector<std::string> directories;  // in the order they were made
  std::vector<SystemFile> system_files;
};

// Reads a result file's text. `drive_known` says whether a drive letter
// is one of this run's drives. Gives nullopt with the reason in `why` for
// a text that is no result file of this format, or that names a path
// outside the drives.
std::optional<Installed> read(std::string_view text, bool (*drive_known)(char),
                              std::string& why);

// One step of the undoing, as listed.
struct Step {
  enum Kind { kRemove, kRestore, kRemoveDirectory, kLeave } kind;
  std::string path;
  std::string detail;  // kRestore: the backup; kLeave: why
};

// Undoes the installation of the result file `file` (a host path): the
// program's exit code. With `plan` ("text" or "json") it lists the steps on
// standard output and changes nothing.
int run(const std::string& file, const std::string& plan);

}  // namespace uninstall

#include "install/core/exists.h"

#include <string>

#include "platform/dos.h"

namespace {

constexpr std::uint8_t kAnyEntry =
    dos::kReadOnly | dos::kHidden | dos::kSystem | dos::kDirectory | dos::kArchive;
constexpr std::uint8_t kAnyFile = dos::kReadOnly | dos::kHidden | dos::kSystem;

// A root, "X:", "." or ".." has no directory entry of its own to find; DOS
// can still change into it. The drive's directory is put back afterwards.
bool can_enter(std::string_view path) {
  int drive = 0;  // the default drive
  if (path.size() >= 2 && path[1] == ':') drive = dos::upper(path.substr(0, 1))[0] - 'A' + 1;
  auto cwd = dos::getcwd(drive);
  if (!cwd.ok()) return false;
  if (dos::chdir(path) != 0) return false;
  const char letter = static_cast<char>('A' + (drive ? drive - 1 : dos::get_drive()));
  dos::chdir(std::string(1, letter) + ":\\" + cwd.value);
  return true;
}

}  // namespace

int exists(std::string_view path) {
  dos::FindData f;
  return dos::find_first(path, kAnyEntry, f) == 0 ? 1 : 0;
}

int dir_exists(std::string_view path) {
  dos::FindData f;
  if (dos::find_first(path, dos::kDirectory, f) == 0) {
    for (int r = 0; r == 0; r = dos::find_next(f)) {
      if (f.attrib & dos::kDirectory) return 1;
    }
    return 0;
  }
  return can_enter(path) ? 1 : 0;
}

std::int32_t findsize(std::string_view path) {
  dos::FindData f;
  if (dos::find_first(path, kAnyFile, f) != 0) return -1;
  return static_cast<std::int32_t>(f.size);
}

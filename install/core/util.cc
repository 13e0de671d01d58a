/*
 * Splits, normalizes and joins DOS path text, with s_strncpy as the common bounded copy. The
 * longest path through the code is make_rel_abs: it turns the slashes, chooses a base directory,
 * uses up the leading dot components against that base, then joins and cuts the result. Only a
 * path such as "X:name" makes it ask DOS for anything; the rest is pure text work.
 */
#include "install/core/util.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "install/console/screen.h"
#include "install/core/emem.h"
#include "install/core/error.h"
#include "install/core/exists.h"
#include "platform/dos.h"
#include "platform/runtime.h"

namespace {

constexpr std::size_t kMaxName = 8, kMaxExt = 3;
constexpr std::size_t kTrimDirBuffer = 255;

bool is_slash(char c) { return c == '\\' || c == '/'; }

}  // namespace

// The run time's path splitter gives the drive, the directory through its
// last slash, and the name and extension of the last component; "." and
// ".." are names. The installer then shapes the parts as its callers need.
void parse_file(std::string_view path, std::string* drive, std::string* dir, std::string* name,
                std::string* ext) {
  // The parts are views into the caller's text and the outputs are written one after another, so
  // no output may be the string that `path` views.
  std::string_view d;
  if (path.size() >= 2 && path[1] == ':') {
    d = path.substr(0, 1);
    path.remove_prefix(2);
  }
  std::size_t slash = path.find_last_of("\\/");
  std::string_view directory = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string_view base = file, extension;
  if (file != "." && file != "..") {
    // The last period divides the name: "FOO..TXT" gives "FOO." and "TXT", and the period left on
    // the base is dropped below.
    if (std::size_t dot = file.rfind('.'); dot != std::string_view::npos) {
      base = file.substr(0, dot);
      extension = file.substr(dot + 1);
    }
  }
  if (drive) *drive = std::string(d);
  if (dir) {
    dir->clear();
    if (!directory.empty()) {
      if (!is_slash(directory.front())) *dir = "\\";
      *dir += directory;
      if (!is_slash(dir->back())) *dir += '\\';
    }
  }
  if (name) {
    *name = std::string(base.substr(0, kMaxName));
    if (name->size() >= 2 && name->back() == '.') name->pop_back();
  }
  if (ext) *ext = std::string(extension.substr(0, kMaxExt));
}

std::string& fixslashes(std::string& text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

std::optional<std::string> trim_dir(std::optional<std::string_view> dir) {
  if (!dir) return std::nullopt;
  std::string copy;
  s_strncpy(copy, *dir, kTrimDirBuffer);
  if (copy.size() > 1 && copy.back() == '\\') copy.pop_back();
  return copy;
}

std::size_t s_strncpy(std::string& dest, std::string_view text, std::size_t n) {
  // Without the test for zero, n - 1 would wrap round and the whole text would be copied.
  dest.assign(text.substr(0, n == 0 ? 0 : n - 1));
  return dest.size();
}

namespace {

// The base, ending in a backslash, without its last directory; a root stays
// a root.
void drop_last_dir(std::string& base) {
  if (base.size() < 2) return;
  // The search starts before the trailing backslash, so "C:\BASE\DIR\" becomes "C:\BASE\", while
  // "C:\" has no earlier backslash and stays.
  const std::size_t prev = base.rfind('\\', base.size() - 2);
  if (prev != std::string::npos) base.resize(prev + 1);
}

}  // namespace

std::string& make_rel_abs(std::string& path, std::size_t size, std::string_view base_dir) {
  fixslashes(path);
  if (path.find(':', 2) != std::string::npos) return path;
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') return path;
  std::string base(base_dir);
  // This view points into `path`, which must stay unchanged until the result has been built.
  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    // "X:name" is relative to drive X's current directory.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    // Drives are numbered from 1 for A. If the directory cannot be had, the path goes back with
    // only its slashes changed.
    const auto cwd = dos::getcwd(letter - 'A' + 1);
    if (!cwd.ok()) return path;
    base = std::string(1, letter) + ":\\" + cwd.value;
    rest.remove_prefix(2);
  }
  fixslashes(base);
  if (base.empty() || base.back() != '\\') base += '\\';
  while (!rest.empty() && rest[0] == '.') {
    if (rest.starts_with(".\\") || rest == ".") {
      rest.remove_prefix(rest.size() == 1 ? 1 : 2);
    } else if (rest.starts_with("..\\") || rest == "..") {
      drop_last_dir(base);
      rest.remove_prefix(rest.size() == 2 ? 2 : 3);
    } else {
      // Nothing is removed from `rest` here, so the loop relies on error() not returning.
      error("make_rel_abs: Illegal path specified (> 2 periods!)\nFilename: %s", path.c_str());
    }
  }
  // A rooted path keeps "C:" of the base, or nothing when the base has no drive.
  if (!rest.empty() && rest[0] == '\\') base.resize(base.size() >= 2 && base[1] == ':' ? 2 : 0);
  const std::string result = base + std::string(rest);
  s_strncpy(path, result, size);
  return path;
}

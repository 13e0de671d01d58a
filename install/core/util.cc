#include "install/core/util.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "install/console/screen.h"
#include "install/core/emem.h"
#include "install/core/error.h"
#include "install/core/exists.h"
#include "install/transfer/s_read.h"
#include "install/transfer/time.h"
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
  dest.assign(text.substr(0, n == 0 ? 0 : n - 1));
  return dest.size();
}

namespace {

constexpr std::uint16_t kCopyMin = 512, kCopyMax = 30000;

// The base, ending in a backslash, without its last directory; a root stays
// a root.
void drop_last_dir(std::string& base) {
  if (base.size() < 2) return;
  const std::size_t prev = base.rfind('\\', base.size() - 2);
  if (prev != std::string::npos) base.resize(prev + 1);
}

// The full DOS name of a path: drive, every directory from the root, name,
// in upper case with "." and ".." resolved. Tells whether two paths name
// one file.
std::string full_name(std::string_view path) {
  std::string p = dos::upper(path);
  fixslashes(p);
  int drive = dos::get_drive();
  if (p.size() >= 2 && p[1] == ':') {
    drive = p[0] - 'A';
    p.erase(0, 2);
  }
  if (p.empty() || p[0] != '\\') {
    const auto cwd = dos::getcwd(drive + 1);
    p = "\\" + (cwd.ok() ? cwd.value : std::string()) + "\\" + p;
  }
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start < p.size();) {
    std::size_t end = p.find('\\', start);
    if (end == std::string::npos) end = p.size();
    const std::string_view part = std::string_view(p).substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string full(1, static_cast<char>('A' + drive));
  full += ':';
  for (std::string_view part : parts) (full += '\\') += part;
  return full;
}

// The copy loop; `drive` is the one named when the output disk fills up.
std::int32_t copy_handles(int in, int out, std::int32_t count, int drive) {
  std::span<std::uint8_t> buf;
  std::uint16_t size = 0;
  ememcallocminmax(buf, kCopyMin, kCopyMax, size, "s_copy_handles_len");
  if (count == -1) {
    const std::int32_t here = smart_seek(in, 0, 1, "s_copy");
    const std::int32_t end = smart_seek(in, 0, 2, "s_copy");
    smart_seek(in, here, 0, "s_copy");
    count = end - here;
  }
  std::int32_t total = 0;
  while (total < count) {
    const auto want = std::min<std::size_t>(size, static_cast<std::size_t>(count - total));
    const int got = smart_read(in, buf.first(want), 1);
    if (got <= 0) break;  // the input ended early
    smart_write(drive, buf.first(static_cast<std::size_t>(got)), out);
    total += got;
  }
  ememfree(buf);
  return total;
}

int current_drive_letter() { return 'A' + dos::get_drive(); }

}  // namespace

std::string& make_rel_abs(std::string& path, std::size_t size, std::string_view base_dir) {
  fixslashes(path);
  if (path.find(':', 2) != std::string::npos) return path;
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') return path;
  std::string base(base_dir);
  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    // "X:name" is relative to drive X's current directory.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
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
      error("make_rel_abs: Illegal path specified (> 2 periods!)\nFilename: %s", path.c_str());
    }
  }
  if (!rest.empty() && rest[0] == '\\') base.resize(base.size() >= 2 && base[1] == ':' ? 2 : 0);
  const std::string result = base + std::string(rest);
  s_strncpy(path, result, size);
  return path;
}

std::int32_t s_copy(std::string_view source, std::string_view dest) {
  using console::tty_w;
  using console::wputs;
  const std::string src(source), dst(dest);
  if (!exists(src)) {
    wputs(tty_w, "s_copy: input file \"%s\" does not exist\n", src.c_str());
    return -1;
  }
  // Creating the destination would empty the source first.
  if (full_name(src) == full_name(dst)) {
    wputs(tty_w, "s_copy: Could not copy file \"%s\" to file \"%s\"\n", src.c_str(), dst.c_str());
    return -1;
  }
  const int in = smart_open(src, rt::kORdOnly | rt::kOBinary, rt::kSIRead | rt::kSIWrite);
  const std::size_t lead = dst.find_first_not_of(" \t");
  const bool has_drive = lead != std::string::npos && lead + 1 < dst.size() && dst[lead + 1] == ':';
  const int drive = has_drive ? dst[lead] : current_drive_letter();
  const int out = smart_open(dst, rt::kORdWr | rt::kOCreat | rt::kOTrunc | rt::kOBinary,
                             rt::kSIRead | rt::kSIWrite);
  const std::uint32_t when = getfilet(in);
  if (when == 0) {
    wputs(tty_w, "s_copy: Unable to read file date/time information: %s\n", src.c_str());
  }
  const std::int32_t copied = copy_handles(in, out, -1, drive);
  if (when != 0 && chgfilet(out, when) != 0) {
    wputs(tty_w, "s_copy: Unable to change file date/time information: %s\n", dst.c_str());
  }
  smart_close(in, "s_copy: Unable to close input file for copying");
  smart_close(out, "s_copy: Unable to close output file for copying");
  return copied;
}

std::int32_t s_copy_handles(int in, int out) { return s_copy_handles_len(in, out, -1); }

std::int32_t s_copy_handles_len(int in, int out, std::int32_t count) {
  return copy_handles(in, out, count, current_drive_letter());
}

#include "tools/treedel/treedel.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/dos.h"
#include "platform/runtime.h"

namespace treedel {
namespace {

// Each path handed to DOS must fit a buffer of this size with its
// terminating zero; a longer one is a call that fails like any other.
constexpr std::size_t kPathBuffer = 256;
constexpr std::uint8_t kOrdinaryFiles = 0;  // hidden and system files are not found

struct Walk {
  std::string pattern;
  std::uint16_t depth = 0;
};

// "dir\name", when it fits.
std::optional<std::string> join(const std::string& dir, std::string_view name) {
  std::string path = dir + "\\" + std::string(name);
  if (path.size() >= kPathBuffer) return std::nullopt;
  return path;
}

// The host may have symbolic links where DOS has none. One could lead out
// of the tree, so a link is never descended into (nor removed: it is not a
// directory to DOS's remove).
bool is_host_link(const std::string& path) {
  const auto host = dos::host_path(path);
  std::error_code ec;
  return host.ok() && std::filesystem::is_symlink(host.value, ec);
}

void delete_matching(const std::string& dir, const std::string& pattern) {
  const auto search = join(dir, pattern);
  if (!search) return;
  dos::FindData dta;
  for (int r = dos::find_first(*search, kOrdinaryFiles, dta); r == 0; r = dos::find_next(dta)) {
    if (const auto file = join(dir, dta.name)) dos::unlink(*file);
  }
}

// Deletes the matching files of `dir`, walks every name without an
// extension (a file among them fails quietly as a directory), and removes
// `dir` unless it is the top. Failures are not reported; the walk goes on.
void remove_tree(Walk& walk, const std::string& dir) {
  ++walk.depth;
  delete_matching(dir, walk.pattern);
  if (const auto search = join(dir, "*.")) {
    dos::FindData dta;
    for (int r = dos::find_first(*search, dos::kDirectory, dta); r == 0; r = dos::find_next(dta)) {
      if (dta.name == "." || dta.name == "..") continue;
      const auto sub = join(dir, dta.name);
      if (sub && !is_host_link(*sub)) remove_tree(walk, *sub);
    }
  }
  if (walk.depth > 1) dos::rmdir(dir);
  --walk.depth;
}

// The pattern names files in the directory: a drive, a path or a name of
// dots only would reach files outside it.
bool is_file_pattern(const std::string& pattern) {
  return !pattern.empty() && pattern.find_first_of(":\\/") == std::string::npos &&
         pattern.find_first_not_of('.') != std::string::npos;
}

int usage(const char* problem) {
  rt::err().puts(problem);
  rt::err().puts("Usage: TREEDEL directory pattern\n");
  return kNotRemoved;
}

}  // namespace

int treedel_main(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0].empty()) return usage("");
  if (!is_file_pattern(args[1])) {
    return usage("TREEDEL: the pattern names files, such as *.*, without a drive or path\n");
  }
  // The walk goes by the directory's full name, so "APP\\" is APP and a
  // name such as "C:", "." or "X\\.." that leads to a drive's root is seen
  // as the root it is: a whole drive is never emptied.
  const auto full = dos::truename(args[0]);
  const std::string dir = full.ok() ? full.value : args[0];
  if (dir.ends_with(":\\")) {
    rt::err().puts("TREEDEL: " + dir + " is the root of a drive; nothing is deleted\n");
    return kNotRemoved;
  }
  Walk walk{args[1]};
  remove_tree(walk, dir);
  return dos::rmdir(dir) == 0 ? kRemoved : kNotRemoved;
}

}  // namespace treedel

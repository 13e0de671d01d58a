// Reads the input as a result file, as --uninstall does before it touches a
// drive: a file it takes must name only full paths on the drives it is
// told of (here C: and D:), and one it refuses must say why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/uninstall.h"

namespace {

bool on_drive(char letter) { return letter == 'C' || letter == 'D'; }

bool full_path(const std::string& path) {
  return path.size() >= 4 && on_drive(path[0]) && path[1] == ':' && path[2] == '\\' &&
         path.find("..") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz_support::text(data, size));
  std::string why;
  const auto installed = uninstall::read(text, on_drive, why);
  if (!installed) {
    if (why.empty()) std::abort();
    return 0;
  }
  for (const auto& f : installed->written) {
    if (!full_path(f.path)) std::abort();
  }
  for (const auto& d : installed->directories) {
    if (!full_path(d)) std::abort();
  }
  for (const auto& s : installed->system_files) {
    if (!full_path(s.file.path) || (!s.backup.empty() && !full_path(s.backup))) std::abort();
  }
  return 0;
}

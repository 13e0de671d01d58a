// Checks the input as C:\INSTALL.DAT with the script checker, against the
// disk of drive C: (the input alone): it must end for every input, and it
// must ask and write nothing: it finishes without a key, and afterwards the
// folder holds what it held before, the script as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "install/check/check.h"
#include "install/core/init.h"
#include "install/core/var.h"
#include "platform/dos.h"

namespace {

// Every file and folder under `folder`, by its path, with a file's bytes.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    std::string& bytes = found[e.path().string()];
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& folder = fuzz_support::fresh_folder();
  fuzz_support::put("INSTALL.DAT", fuzz_support::text(data, size));
  fuzz_support::boot({}, "");
  const auto before = snapshot(folder);
  bool finished = false;
  fuzz_support::run_installer(0, [&finished] {
    Project project;
    init(project);
    const auto opened = dos::open("C:\\INSTALL.DAT", dos::kOpenRead);
    if (!opened.ok()) return;
    check::report(check::check_script(opened.value, project, 'C'), "INSTALL.DAT");
    dos::close(opened.value);
    finished = true;
  });
  // The check asks nothing: a run that waits for a key ends at once here
  // (there are none), before the check has finished.
  if (!finished) {
    std::fprintf(stderr, "the check did not finish (it asked for a key, or ended the run)\n");
    std::abort();
  }
  const auto after = snapshot(folder);
  if (after == before) return 0;
  for (const auto& [path, bytes] : after) {
    const auto was = before.find(path);
    if (was == before.end()) std::fprintf(stderr, "made: %s\n", path.c_str());
    if (was != before.end() && was->second != bytes) {
      std::fprintf(stderr, "changed: %s\n", path.c_str());
    }
  }
  for (const auto& [path, bytes] : before) {
    if (after.count(path) == 0) std::fprintf(stderr, "removed: %s\n", path.c_str());
  }
  std::abort();
}

// Checks the input as C:\INSTALL.DAT with the script checker, against the
// disk of drive C: (the input alone): it must end for every input, and it
// must write nothing: afterwards the folder holds the script as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_support.h"
#include "install/check/check.h"
#include "install/core/init.h"
#include "install/core/var.h"
#include "platform/dos.h"

namespace {

std::size_t count_files(const std::filesystem::path& folder) {
  std::size_t files = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(folder);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    ++files;
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& folder = fuzz_support::fresh_folder();
  const std::string script(fuzz_support::text(data, size));
  fuzz_support::put("INSTALL.DAT", script);
  fuzz_support::boot({}, "");
  const std::size_t before = count_files(folder);
  fuzz_support::run_installer(0, [] {
    Project project;
    init(project);
    const auto opened = dos::open("C:\\INSTALL.DAT", dos::kOpenRead);
    if (!opened.ok()) return;
    check::report(check::check_script(opened.value, project, 'C'), "INSTALL.DAT");
    dos::close(opened.value);
  });
  std::ifstream in(folder / "INSTALL.DAT", std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (count_files(folder) != before || after != script) std::abort();
  return 0;
}

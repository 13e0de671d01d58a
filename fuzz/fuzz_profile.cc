// Reads the input as a machine profile. A profile that reads must dump to
// text that reads back as the same dump; the drive options (the same
// syntax as --drive and --floppy) are read from the input's first line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/profile.h"

namespace {

void drive_options(const std::string& line) {
  try {
    vm::parse_drive_option(line);
  } catch (const vm::ProfileError&) {
  }
  try {
    vm::parse_floppy_option(line);
  } catch (const vm::ProfileError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz_support::text(data, size));
  drive_options(text.substr(0, text.find('\n')));
  vm::Profile profile;
  try {
    profile = vm::parse_profile(text, "fuzz.toml");
  } catch (const vm::ProfileError& e) {
    if (e.message.empty()) std::abort();
    return 0;
  }
  const std::string dump = vm::dump_profile(profile);
  try {
    if (vm::dump_profile(vm::parse_profile(dump, "dump.toml")) != dump) std::abort();
  } catch (const vm::ProfileError&) {
    std::abort();  // what was dumped must read back
  }
  return 0;
}

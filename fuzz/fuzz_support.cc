#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace fuzz_support {

namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
  static const fs::path made = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path p = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                 ("diskset-fuzz-" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
  }();
  return made;
}

}  // namespace

const fs::path& fresh_folder() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder(), ec)) fs::remove_all(e.path(), ec);
  fs::create_directories(folder() / "C");
  return folder();
}

fs::path put(const std::string& name, std::string_view bytes) {
  const fs::path file = folder() / "C" / name;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

void boot(vm::Profile profile, const std::string& keys) {
  bool has_c = false;
  for (const auto& d : profile.drives) has_c = has_c || d.letter == 'C';
  if (!has_c) {
    vm::DriveSpec c;
    c.letter = 'C';
    c.media = {(folder() / "C").string()};
    profile.drives.push_back(c);
  }
  if (profile.card_state.empty()) profile.card_state = (folder() / "card-registers").string();
  vm::stop_console();
  vm::boot(profile);
  vm::FrontEndOptions& fe = vm::machine().front_end;
  fe = {};
  fe.keys_given = true;
  fe.keys_text = keys;
}

int run(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const rt::ExitRequest& e) {
    return e.code;
  }
  return -1;
}

}  // namespace fuzz_support

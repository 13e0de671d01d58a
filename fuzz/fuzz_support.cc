/*
 * Gives each input a clean host folder, a headless machine on it and a bounded run of the
 * installer. A target first empties the folder, then puts its files below C, boots, and runs its
 * code, with a program end turned into an exit code. The folder path and the machine are shared by
 * the whole process, so inputs must run one after another.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "install/console/screen.h"
#include "install/core/emem.h"
#include "install/program/main.h"
#include "install/script/compile.h"
#include "platform/console.h"
#include "platform/frontend.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace fuzz_support {

namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
  static const fs::path made = [] {
    const char* tmp = std::getenv("TMPDIR");
    // The process number in the name keeps fuzzers running side by side out of each other's
    // folders.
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
  // To see what a run showed: FUZZ_SCREENS=FILE keeps its screens there.
  if (const char* screens = std::getenv("FUZZ_SCREENS")) fe.screens_file = screens;
}

int run(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const rt::ExitRequest& e) {
    return e.code;
  }
  return -1;
}

void run_installer(int statements, const std::function<void()>& fn) {
  vm::start_console();
  int done = 0;
  // The count goes up before the test: with 200 statements the 201st call throws, and with 0 the
  // first one does.
  between_statements_hook() = [&done, statements] {
    if (++done > statements) throw rt::ExitRequest{vm::frontend::kRunEnded};
  };
  eheapfree();
  emem_set_heap_limit(std::nullopt);
  connect_layers();
  main_return_value() = 0;
  run([] { console::vinit(std::nullopt); });
  reset_compiler();
  run(fn);
  // The hook holds a reference to the local `done`, so it must be gone before this function
  // returns.
  between_statements_hook() = nullptr;
  vm::stop_console();
  eheapfree();
}

}  // namespace fuzz_support

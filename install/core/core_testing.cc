#include "install/core/core_testing.h"

#include "install/core/console_seam.h"
#include "install/core/emem.h"
#include "install/core/getoken.h"
#include "install/core/init.h"
#include "install/core/main.h"
#include "install/core/opendata.h"
#include "install/core/readch.h"
#include "install/script/compile.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/bios.h"
#include "platform/keyboard.h"
#include "platform/runtime.h"

using console::seam_last_shown;
using console::seam_tty;

namespace core_testing {

void ScriptTest::SetUp() {
  vm::Profile p;
  p.drives = {testing_support::fixed_drive('C', tmp_.path())};
  vm::boot(p);
  eheapfree();
  emem_set_heap_limit(std::nullopt);
  main_return_value() = 0;
  seam_tty().clear();
  reset_compiler();
  init(project_);
}

void ScriptTest::TearDown() {
  if (h_ >= 0) dos::close(h_);
  eheapfree();
}

int ScriptTest::open_script(const std::string& text) {
  if (h_ >= 0) dos::close(h_);
  tmp_.file("INSTALL.DAT", text);
  clr_readch();
  script_line() = 1;
  startofline() = 1;
  init_getoken();
  h_ = dos::open("C:\\INSTALL.DAT", dos::kOpenRead).value;
  return h_;
}

int ScriptTest::exit_code(const std::function<void()>& fn) {
  // A fatal report may wait for any key before it ends the run: one is
  // there for it, and taken away again when nothing read it.
  keyboard::push_key(0x1C0D);
  int code = -1;
  try {
    fn();
  } catch (const rt::ExitRequest& e) {
    code = e.code;
  }
  while (keyboard::queued() > 0) {
    bios::Regs r;
    bios::int86(0x16, r);
  }
  return code;
}

std::string ScriptTest::shown() { return seam_last_shown(); }
std::string ScriptTest::tty() { return seam_tty(); }

int ScriptTest::compile_script(const std::string& script) {
  seam_tty().clear();
  reset_compiler();
  init(project_);
  open_script(script);
  dos::close(h_);
  opened() = 0;
  h_ = open_data(project_, "C:\\INSTALL.DAT");
  return exit_code([&] { compile(h_, project_); });
}

}  // namespace core_testing

#include "install/core/core_testing.h"

#include "install/core/console_seam.h"
#include "install/core/emem.h"
#include "install/core/getoken.h"
#include "install/core/init.h"
#include "install/core/main.h"
#include "install/core/readch.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"

using console::seam_last_shown;

namespace core_testing {

void ScriptTest::SetUp() {
  vm::Profile p;
  p.drives = {testing_support::fixed_drive('C', tmp_.path())};
  vm::boot(p);
  eheapfree();
  emem_set_heap_limit(std::nullopt);
  main_return_value() = 0;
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
  try {
    fn();
  } catch (const rt::ExitRequest& e) {
    return e.code;
  }
  return -1;
}

std::string ScriptTest::shown() { return seam_last_shown(); }

}  // namespace core_testing

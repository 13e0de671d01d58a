// Runs the input as C:\INSTALL.DAT: the tokenizer and the statement
// compiler read it to its end or @Finish, then the @Finish block runs. The
// run is headless and bounded: a short key script answers the prompts
// (a wait after it ends the run), and after kStatements statements the
// run ends as a run out of keys does, so a @Goto loop stops.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "install/core/init.h"
#include "install/core/opendata.h"
#include "install/core/var.h"
#include "install/script/compile.h"

namespace {

constexpr int kStatements = 2000;
// Accepts, declines, moves and leaves: enough to pass most prompts once.
constexpr const char* kKeys = "{Enter}y{Enter}{Down}{Enter}1{Enter}{Esc}{Tab}{Enter}{Esc}{Esc}";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::fresh_folder();
  fuzz_support::put("INSTALL.DAT", fuzz_support::text(data, size));
  fuzz_support::boot({}, kKeys);
  fuzz_support::run_installer(kStatements, [] {
    Project project;
    init(project);
    const int handle = open_data(project, "C:\\INSTALL.DAT");
    compile(handle, project);
    finish(project);
  });
  return 0;
}

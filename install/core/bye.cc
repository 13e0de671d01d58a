/*
 * Ends the run in a fixed order, screen first, then the program's release routine, then the exit
 * with a code worked out from the return value and the ending.
 */
#include "install/core/bye.h"

#include "install/console/screen.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace {

struct ByeState {
  std::int16_t main_return_value = 0;
  void (*release)() = nullptr;
};

// The static is built at its first use, so a caller that runs early still finds it initialised.
ByeState& state() {
  static ByeState s;
  return s;
}

}  // namespace

std::int16_t& main_return_value() { return state().main_return_value; }

void set_release_routine(void (*release)()) { state().release = release; }

void release_run() {
  console::vrestore();
  if (state().release != nullptr) state().release();
}

int exit_code_of(result::Ending how, std::int16_t return_value) {
  // Only the low byte reaches the host: 256 would read as success.
  const int code = static_cast<std::uint8_t>(return_value);
  if (code != 0) return code;
  switch (how) {
    case result::Ending::kError:
      return 1;
    case result::Ending::kEscape:
    case result::Ending::kBreak:
    case result::Ending::kAbort:
      return 3;
    default:
      return 0;
  }
}

void bye() {
  release_run();
  rt::exit(exit_code_of(result::record().ending, main_return_value()));
}

/*
 * Ends the run in a fixed order: the screen is restored, the program's release routine runs if one
 * is set, and the process exits.
 */
#include "install/core/bye.h"

#include "install/console/screen.h"
#include "platform/runtime.h"

namespace {

struct ByeState {
  std::int16_t main_return_value = 0;
  void (*release)() = nullptr;
};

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

void bye() {
  release_run();
  // Only the low byte becomes the exit code, so 256 ends as 0.
  rt::exit(static_cast<std::uint8_t>(main_return_value()));
}

/*
 * Ends the run at once, passing on the low byte of a process-wide return value that starts at 0.
 */
#include "install/core/main.h"

#include "platform/runtime.h"

namespace {

struct MainState {
  std::int16_t main_return_value = 0;
};

MainState& state() {
  static MainState s;
  return s;
}

}  // namespace

std::int16_t& main_return_value() { return state().main_return_value; }

void bye() { rt::exit(static_cast<std::uint8_t>(main_return_value())); }

int install_main(const std::vector<std::string>&) {
  bye();
}

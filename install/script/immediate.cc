// The completion counters of immediate mode. The copying itself is the
// installation pass's (install/transfer/install.cc).
#include "install/script/immediate.h"

#include "install/script/plan.h"

namespace {

struct Counters {
  std::uint32_t disk_total = 0, file_number = 0;
};

Counters& counters() {
  static Counters c;
  return c;
}

}  // namespace

std::uint32_t& disk_total() { return counters().disk_total; }
std::uint32_t& file_number() { return counters().file_number; }

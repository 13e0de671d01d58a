// Until the installation pass is linked in, immediate mode records and
// reads the script but installs nothing.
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

int immediate_open(Project&, FileRecord&) { return -1; }

void immediate_install(Project&, FileRecord&, FileRecord*, int) {}

void immediate_close(Project&, int& handle) { handle = -1; }

std::uint32_t& disk_total() { return counters().disk_total; }
std::uint32_t& file_number() { return counters().file_number; }

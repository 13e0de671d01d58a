/*
 * Entry point that hands the command line to rt::host_main along with the program's names, usage
 * text and winprobe_main, and returns host_main's result as the process exit code.
 */
#include "platform/runtime.h"
#include "tools/winprobe/winprobe.h"

namespace {

constexpr const char* kUsage =
    "Usage: winprobe [host options] [1]\n"
    "Tells through its exit code whether Windows runs in enhanced mode on the\n"
    "virtual DOS machine (the machine profile's [windows] al): 1 it does, 0 not.\n"
    "\n"
    "DOS arguments:\n"
    "  1                           also prints the answer as regs.h.al = n\n";

}  // namespace

int main(int argc, char** argv) {
  return rt::host_main(argc, argv, {"winprobe", "WINPROBE.EXE", vm::kWinprobe, kUsage},
                       winprobe::winprobe_main);
}

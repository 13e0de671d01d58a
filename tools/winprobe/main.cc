#include "platform/runtime.h"
#include "tools/winprobe/winprobe.h"

int main(int argc, char** argv) {
  return rt::host_main(argc, argv, {"winprobe", "WINPROBE.EXE"}, winprobe::winprobe_main);
}

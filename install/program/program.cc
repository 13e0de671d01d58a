// The installer program: boots the virtual machine from the host options
// and runs the installer's start-up sequence on it.
#include "install/program/main.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  return rt::host_main(argc, argv, {"diskset-install", "INSTALL.EXE"}, install_main);
}

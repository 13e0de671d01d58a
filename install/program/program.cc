// The installer program: boots the virtual machine from the host options
// and runs the installer's start-up sequence on it.
#include "install/program/main.h"
#include "platform/runtime.h"

namespace {

constexpr const char* kUsage =
    "Usage: diskset-install [host options] [-v | MONO | BW | BW80]\n"
    "Runs a product's installation script (INSTALL.DAT) on a virtual DOS machine:\n"
    "started as A:\\INSTALL.EXE (see --start), it reads the script beside itself.\n"
    "The exit code is the script's return value (see diskset-install(1)).\n"
    "\n"
    "DOS arguments:\n"
    "  -v                          prints the program's version banner\n"
    "  MONO, BW, BW80              black-and-white or monochrome colours (also\n"
    "                              with - or / before them)\n";

}  // namespace

int main(int argc, char** argv) {
  return rt::host_main(argc, argv, {"diskset-install", "INSTALL.EXE", vm::kInstaller, kUsage},
                       install_main);
}

/*
 * Passes the command line to rt::host_main together with the tool's names, its usage text and
 * treedel_main, which does the deleting.
 */
#include "platform/runtime.h"
#include "tools/treedel/treedel.h"

namespace {

// One file that stays, or a subdirectory whose name has an extension (the walk's "*." search skips
// it), keeps DIR from being removed and gives 255.
constexpr const char* kUsage =
    "Usage: treedel [host options] DIR PATTERN\n"
    "Deletes the files matching PATTERN in the DOS directory DIR and its\n"
    "subdirectories on the virtual DOS machine, then removes the emptied tree.\n"
    "Hidden, system and read-only files stay. Exit code 0: DIR is gone; 255: not.\n"
    "\n"
    "DOS arguments:\n"
    "  DIR                         a DOS directory, such as C:\\OLDAPP (not a root)\n"
    "  PATTERN                     a DOS name with wildcards, such as *.*\n"
    "Quote both in a shell: treedel --drive C=/tmp/dosc 'C:\\OLDAPP' '*.*'\n";

}  // namespace

int main(int argc, char** argv) {
  return rt::host_main(argc, argv, {"treedel", "TREEDEL.EXE", vm::kTreedel, kUsage},
                       treedel::treedel_main);
}

/*
 * Hands the command line, the program's description and cardset_main to the host runtime, whose
 * result becomes the exit code of the process.
 */
#include "cardset/cardset.h"
#include "platform/runtime.h"

namespace {

// Separate from the integer cardset::kUsage, which is an exit code. The codes and setting numbers
// are repeated here by hand, so a change to the constants or the handler table needs a matching
// change in this text.
constexpr const char* kUsage =
    "Usage: cardset [host options] [/S{E|D}] [/D{E|D}] [/Rhhh] number [value]\n"
    "Programs the sound card's configuration registers on the virtual DOS machine.\n"
    "It prints nothing; the exit code tells: 0 done, 1 a bad option, number or value,\n"
    "2 no free read-back port, 4 the card settings file cannot be opened.\n"
    "\n"
    "DOS arguments:\n"
    "  /SE, /SD                    sets or clears the S switch\n"
    "  /DE, /DD                    sets or clears the D switch\n"
    "  /Rhhh                       the read-back port (hexadecimal, at most 3FF)\n"
    "  0 FILE                      applies a card settings file (KEY = value lines)\n"
    "  1 to 14 [value]             one setting, such as 4 220 (Sound Blaster base\n"
    "                              port); no value or NONE disables the function\n"
    "  15                          disables every function\n"
    "Quote DOS paths in a shell: cardset 0 'C:\\SB16\\CARD.CFG'\n";

}  // namespace

int main(int argc, char** argv) {
  return rt::host_main(argc, argv, {"cardset", "CARDSET.EXE", vm::kCardset, kUsage},
                       cardset::cardset_main);
}

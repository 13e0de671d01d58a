// cardset: programs the configuration registers of the sound card (base
// ports, interrupts and DMA channels of its functions, the SCSI/CD-ROM
// address and ROM window, the joystick) from its command line or from a
// card settings file. It prints nothing and reports through its exit code.
#pragma once

#include <string>
#include <vector>

namespace cardset {

// Exit codes.
inline constexpr int kDone = 0;
inline constexpr int kUsage = 1;           // bad option, number or value
inline constexpr int kNoReadBackPort = 2;  // every serial port is in use
inline constexpr int kNoSettingsFile = 4;  // the card settings file cannot be opened

// The program: `[/S{E|D}] [/D{E|D}] [/Rhhh] number [value]`. Ends through
// rt::exit on every error; gives kDone otherwise.
int cardset_main(const std::vector<std::string>& args);

}  // namespace cardset

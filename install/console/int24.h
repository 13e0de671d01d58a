// The critical-error handler: when DOS meets a hardware problem it records
// what happened and makes the DOS call fail at once, without asking the
// user. dosprob.h describes the recorded error.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace console {

// The recorded critical error.
struct CriticalRecord {
  std::uint8_t _oscef = 0;   // 1: recorded and not yet described
  std::uint16_t _oserr = 0;  // 83 when recorded
  std::uint8_t _oscec = 0;   // the critical-error code
  std::uint16_t _oscet = 0;  // DOS's AX: bit 15 not a disk, bits 0-3 the drive
};
CriticalRecord& critical_record();

// Installed through rt::harderr at start-up: records the error and lets
// the failing DOS call return to the program.
vm::HardAction handler(int code, std::uint16_t ax, std::uint16_t bp, std::uint16_t si);

}  // namespace console

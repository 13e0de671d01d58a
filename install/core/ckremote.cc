/*
 * Classifies drives by DOS IOCTL queries and tests a removable one by reading a sector through
 * interrupt 25h. The checks build on one another: ckdrive_open asks ckremovable, which asks
 * ckremote.
 */
#include "install/core/ckremote.h"

#include "install/core/error.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/machine.h"

namespace {

constexpr std::uint16_t kRemoteBit = 0x1000;
// The sector buffer lies in the program's own memory, above its PSP.
constexpr std::uint16_t kSectorBufferParagraphs = 0x1000;

int dos_version() {
  const dos::Version v = dos::version();
  // Version 3.10 becomes 310, so versions compare as plain integers.
  return v.major * 100 + v.minor;
}

}  // namespace

int ckremote(int drive) {
  if (dos_version() < 310) return 0;
  auto r = dos::ioctl_remote(drive);
  if (!r.ok()) return -1;
  return (r.value & kRemoteBit) ? 1 : 0;
}

int ckremovable(int drive) {
  if (dos_version() < 300 || ckremote(drive) == 1) return -1;
  auto r = dos::ioctl_removable(drive);
  if (!r.ok()) return -1;
  // DOS answers 0 for removable media, so the result is turned round.
  return r.value == 0 ? 1 : 0;
}

int ckdrive_open(int drive) {
  if (drive >= 'A' && drive <= 'Z')
    drive -= 'A';
  else if (drive >= 'a' && drive <= 'z')
    drive -= 'a';
  if (drive < 0 || drive > 25) unexpected("Invalid drive in ckdrive_open()");
  // The index counts A: as 0, the IOCTL queries as 1.
  if (ckremovable(drive + 1) != 1) return -1;
  bios::Regs regs;
  regs.set_al(static_cast<std::uint8_t>(drive));
  regs.cx = 1;
  regs.dx = 0;
  regs.ds = static_cast<std::uint16_t>(vm::machine().profile.psp_segment + kSectorBufferParagraphs);
  regs.bx = 0;
  // Reads one sector (cx), number 0 (dx), into ds:bx; the carry flag reports failure.
  bios::int86(0x25, regs);
  return regs.cflag ? 1 : 0;
}

#include "platform/bios.h"

#include <array>

#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/video.h"

namespace bios {
namespace {

std::array<InterruptHandler, 256>& handlers() {
  static std::array<InterruptHandler, 256> h;
  return h;
}

void equipment(Regs& r) { r.ax = vm::peekw(0x40, 0x10); }

void memory_size(Regs& r) { r.ax = vm::peekw(0x40, 0x13); }

void system_services(Regs& r) {
  if (r.ah() == 0x88) {
    r.ax = static_cast<std::uint16_t>(vm::machine().profile.extended_kb);
    r.cflag = false;
    return;
  }
  r.set_ah(0x86);  // function not supported
  r.cflag = true;
}

void multiplex(Regs& r) {
  if (r.ax == 0x1600) r.set_al(vm::machine().profile.windows_al);
}

// The expanded-memory manager, when the profile has one.
void ems(Regs& r) {
  const auto& p = vm::machine().profile;
  if (!p.ems) return;
  switch (r.ah()) {
    case 0x40:  // status
      r.set_ah(0);
      break;
    case 0x42:  // page counts
      r.set_ah(0);
      r.bx = static_cast<std::uint16_t>(p.ems_free_pages);
      r.dx = static_cast<std::uint16_t>(p.ems_total_pages);
      break;
    case 0x46:  // version
      r.ax = static_cast<std::uint16_t>(p.ems_version & 0xFF);
      break;
    default:
      r.set_ah(0x84);  // function not defined
  }
}

// The DOS functions that programs call with registers rather than through
// the typed calls of dos.h.
void dos_services(Regs& r) {
  switch (r.ah()) {
    case 0x30: {
      const auto v = dos::version();
      r.ax = static_cast<std::uint16_t>(v.minor << 8 | v.major);
      break;
    }
    case 0x33:
      if (r.al() == 0x05) r.set_dl(static_cast<std::uint8_t>(dos::boot_drive()));
      break;
    case 0x36: {  // disk free space; AX = FFFFh for an invalid drive
      const auto f = dos::disk_free(r.dl());
      if (!f.ok()) {
        r.ax = 0xFFFF;
        break;
      }
      r.ax = f.value.sectors_per_cluster;
      r.bx = f.value.free_clusters;
      r.cx = f.value.bytes_per_sector;
      r.dx = f.value.total_clusters;
      break;
    }
    case 0x52:  // list of lists
      r.es = 0x0070;
      r.bx = 0x0026;
      break;
    case 0x62:  // this program's PSP
      r.bx = vm::peekw(0x0070, 0x0026 - 2);  // first block, then walk
      {
        std::uint16_t seg = r.bx;
        while (vm::peekb(seg, 0) == 'M') seg = static_cast<std::uint16_t>(seg + vm::peekw(seg, 3) + 1);
        r.bx = vm::peekw(seg, 1);
      }
      break;
    default:
      r.cflag = true;
      r.ax = dos::kInvalidFunction;
  }
}

constexpr std::uint16_t kStackerData = 0x0190;  // the driver's data block

// Absolute disk read (int 25h) with the registers: AL the drive (0 = A),
// DS:BX the buffer. The disk-compression driver answers two requests of
// its own: AX = CDCDh (where is your data block?) and, with AX = 4408h or
// 440Eh and BX the drive (1 = A), whether it compresses that drive.
void absolute_read(Regs& r) {
  const auto& p = vm::machine().profile;
  if (p.stacker && r.ax == 0xCDCD) {
    vm::pokew(r.ds, r.bx, 0xCDCD);
    vm::pokew(r.ds, static_cast<std::uint16_t>(r.bx + 2), 1);
    vm::pokew(r.ds, static_cast<std::uint16_t>(r.bx + 4), 0);
    vm::pokew(r.ds, static_cast<std::uint16_t>(r.bx + 6), kStackerData);
    vm::pokew(kStackerData, 0, 0xA55A);
    vm::pokeb(kStackerData, 2, static_cast<std::uint8_t>(p.stacker_version));
    r.cflag = false;
    return;
  }
  if (p.stacker && (r.ax == 0x4408 || r.ax == 0x440E)) {
    const char letter = static_cast<char>('A' + r.bx - 1);
    for (char c : p.stacker_drives) {
      if (c == letter) vm::pokeb(kStackerData, 0x3E, static_cast<std::uint8_t>(r.bx - 1));
    }
    r.cflag = false;
    return;
  }
  const int err = dos::absolute_read_boot(r.al());
  r.cflag = err != 0;
  if (err != 0) {
    r.ax = 0x0C02;  // general failure; not ready
    return;
  }
  for (std::uint16_t i = 0; i < 512; ++i) vm::pokeb(r.ds, static_cast<std::uint16_t>(r.bx + i), 0);
}

}  // namespace

void int86(int number, Regs& regs) {
  auto& h = handlers()[static_cast<std::size_t>(number & 0xFF)];
  if (h) h(regs);
}

void set_interrupt(int number, InterruptHandler handler) {
  handlers()[static_cast<std::size_t>(number & 0xFF)] = std::move(handler);
}

void install_bios_services() {
  set_interrupt(0x11, equipment);
  set_interrupt(0x12, memory_size);
  set_interrupt(0x15, system_services);
  set_interrupt(0x21, dos_services);
  set_interrupt(0x25, absolute_read);
  set_interrupt(0x2F, multiplex);
  set_interrupt(0x67, ems);
  video::install();
  keyboard::install();
}

}  // namespace bios

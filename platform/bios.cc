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
  set_interrupt(0x2F, multiplex);
  set_interrupt(0x67, ems);
  video::install();
  keyboard::install();
}

}  // namespace bios

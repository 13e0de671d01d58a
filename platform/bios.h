// BIOS and software-interrupt services of the virtual machine, called with
// registers as a DOS program calls them (int86). The machine answers
// equipment (11h), memory size (12h), extended memory (15h/88h), the
// multiplex interrupt (2Fh/1600h) and the expanded-memory manager (67h);
// the video BIOS (10h, video.h) and the keyboard (16h, keyboard.h) are
// installed with them.
#pragma once

#include <cstdint>
#include <functional>

namespace bios {

// The general registers as the language runtime's REGS union gives them.
struct Regs {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
  std::uint16_t es = 0, ds = 0;
  bool cflag = false;
  bool zflag = false;  // the zero flag (int 16h function 01h: no key waiting)

  std::uint8_t al() const { return ax & 0xFF; }
  std::uint8_t ah() const { return ax >> 8; }
  std::uint8_t bl() const { return bx & 0xFF; }
  std::uint8_t bh() const { return bx >> 8; }
  std::uint8_t cl() const { return cx & 0xFF; }
  std::uint8_t ch() const { return cx >> 8; }
  std::uint8_t dl() const { return dx & 0xFF; }
  std::uint8_t dh() const { return dx >> 8; }
  void set_al(std::uint8_t v) { ax = (ax & 0xFF00) | v; }
  void set_ah(std::uint8_t v) { ax = (ax & 0x00FF) | (v << 8); }
  void set_bl(std::uint8_t v) { bx = (bx & 0xFF00) | v; }
  void set_bh(std::uint8_t v) { bx = (bx & 0x00FF) | (v << 8); }
  void set_cl(std::uint8_t v) { cx = (cx & 0xFF00) | v; }
  void set_ch(std::uint8_t v) { cx = (cx & 0x00FF) | (v << 8); }
  void set_dl(std::uint8_t v) { dx = (dx & 0xFF00) | v; }
  void set_dh(std::uint8_t v) { dx = (dx & 0x00FF) | (v << 8); }
};

using InterruptHandler = std::function<void(Regs&)>;

// Calls software interrupt `number`. An interrupt nobody answers leaves the
// registers as they were, as an empty IRET does.
void int86(int number, Regs& regs);

// Calls interrupt `number` with AX, BX, CX and DX set (the others zero) and
// gives the registers back.
inline Regs call(int number, std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                 std::uint16_t dx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  int86(number, r);
  return r;
}

// Installs (or, with an empty handler, removes) the answer to an interrupt.
void set_interrupt(int number, InterruptHandler handler);

// Registers the machine's own BIOS answers; called by vm::boot.
void install_bios_services();

}  // namespace bios

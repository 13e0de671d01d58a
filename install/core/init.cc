#include "install/core/init.h"

#include <string>

#include "install/console/screen.h"
#include "install/core/drive_table.h"
#include "install/core/emem.h"
#include "install/core/error.h"
#include "install/core/getoken.h"
#include "install/core/hooks.h"
#include "install/core/opendata.h"
#include "install/core/readch.h"
#include "install/functions/builtins.h"
#include "install/functions/filefuncs.h"
#include "install/functions/strfuncs.h"
#include "install/sysfiles/modify.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/runtime.h"

namespace {

constexpr std::uint16_t kBiosData = 0x40;
constexpr std::uint8_t kRS = kReadOnly | kSimulatable;

struct InitState {
  int osmajor = 0, osminor = 0;
  std::array<std::uint16_t, 5> com_addr{}, lpt_addr{};
  std::optional<std::uint32_t> stacker_pointer;
  EmmStatus emm;
};

InitState& state() {
  static InitState s;
  return s;
}

bios::Regs call(int number, std::uint16_t ax, std::uint16_t bx = 0) {
  bios::Regs r;
  r.ax = ax;
  r.bx = bx;
  bios::int86(number, r);
  return r;
}

// Words 1-4 from the BIOS data area, their count in word 0.
void read_ports(std::array<std::uint16_t, 5>& words, std::uint16_t offset) {
  words[0] = 0;
  for (std::uint16_t i = 1; i <= 4; ++i) {
    words[i] = vm::peekw(kBiosData, static_cast<std::uint16_t>(offset + (i - 1) * 2));
    if (words[i] != 0) ++words[0];
  }
}

std::uint16_t psp_segment() { return call(0x21, 0x6200).bx; }

std::int32_t ram_total() { return static_cast<std::int32_t>(call(0x12, 0).ax) * 1024; }

std::int32_t ram_avail() {
  return ram_total() - (static_cast<std::int32_t>(psp_segment()) - 1) * 16;
}

std::int32_t cmos_extended() {
  ports::outp(0x70, 0x17);
  const std::uint8_t low = ports::inp(0x71);
  ports::outp(0x70, 0x18);
  const std::uint8_t high = ports::inp(0x71);
  return static_cast<std::int32_t>(high << 8 | low) * 1024;
}

// An enhanced-keyboard BIOS answers the extended shift status (16h/12h)
// with the shift flags, even after one of them has changed.
int enhanced_keyboard() {
  const std::uint8_t flags = vm::peekb(kBiosData, 0x17);
  if (call(0x16, 0x1200).al() != flags) return 0;
  vm::pokeb(kBiosData, 0x17, flags ^ 0x80);
  const int agrees = call(0x16, 0x1200).al() == vm::peekb(kBiosData, 0x17) ? 1 : 0;
  vm::pokeb(kBiosData, 0x17, flags);
  return agrees;
}

void set_cursor(std::uint8_t row, std::uint8_t col) {
  bios::Regs r;
  r.ax = 0x0200;
  r.dx = static_cast<std::uint16_t>(row << 8 | col);
  bios::int86(0x10, r);
}

void write_stdout(std::string_view text) {
  rt::out().puts(text);
  rt::out().flush();
}

// An ANSI console driver moves the cursor when asked to on standard output.
int ansi_driver() {
  const bios::Regs at = call(0x10, 0x0300);
  set_cursor(0, 0);
  write_stdout("\x1b[5;5f");
  const int row = call(0x10, 0x0300).dh();
  set_cursor(at.dh(), at.dl());
  write_stdout("       ");
  set_cursor(at.dh(), at.dl());
  return row == 4 ? 1 : 0;
}

// The disk-compression driver fills a read buffer with a pointer to its
// data block when asked by an absolute read with AX = CDCDh.
std::int32_t stacker() {
  auto& s = state();
  s.stacker_pointer.reset();
  const auto seg = static_cast<std::uint16_t>(psp_segment() + 0x10);  // our own image
  vm::pokew(seg, 0, 0);
  bios::Regs r;
  r.ax = 0xCDCD;
  r.cx = 1;
  r.dx = 0;
  r.ds = seg;
  r.bx = 0;
  bios::int86(0x25, r);
  if (vm::peekw(seg, 0) != 0xCDCD || vm::peekw(seg, 2) != 1) return 0;
  const std::uint16_t off = vm::peekw(seg, 4), data = vm::peekw(seg, 6);
  if (vm::peekw(data, off) != 0xA55A) return 0;
  s.stacker_pointer = static_cast<std::uint32_t>(data) << 16 | off;
  return vm::peekb(data, static_cast<std::uint16_t>(off + 2));
}

std::int32_t remote_drives() {
  std::int32_t n = 0;
  for (int i = 0; i < 26; ++i) {
    if ((i_drive_table(i).drive_flags & kDriveRemote) != 0) ++n;
  }
  return n;
}

// The current directory at start-up, "X:\DIR\".
std::string startup_directory() {
  auto cwd = dos::getcwd(0);
  if (!cwd.ok()) error("Could not detect startup drive and directory");
  std::string dir = std::string(1, static_cast<char>('A' + dos::get_drive())) + ":\\" + cwd.value;
  if (dir.back() != '\\') dir.push_back('\\');
  return dir;
}

void not_set(Project&, Variable&) {}

#define INTEGER(expr) [](Project&, Variable& v) { v.integer_value = (expr); }

// The built-in variables and functions, in creation order (registration
// table); kinds and handlers as the function library gives them.
constexpr Builtin kBuiltins[] = {
    {"@COMTOTAL", kInteger, kRS, nullptr, INTEGER(state().com_addr[0])},
    {"@LPTTOTAL", kInteger, kRS, nullptr, INTEGER(state().lpt_addr[0])},
    {"@COM", kInteger, kFunction, f_comorlpt, nullptr},
    {"@LPT", kInteger, kFunction, f_comorlpt, nullptr},
    {"@OUTDRIVE", kDrive, 0, nullptr, [](Project& p, Variable& v) { p.outdrive = &v; }},
    {"@INDRIVE", kDrive, 0, nullptr, [](Project& p, Variable& v) { p.indrive = &v; }},
    {"@NAME", kQString, 0, nullptr, [](Project& p, Variable& v) { p.name_var = &v; }},
    {"@VERSION", kQString, 0, nullptr, [](Project& p, Variable& v) { p.version_var = &v; }},
    {"@SUBDIR", kDir, 0, nullptr, [](Project& p, Variable& v) { p.subdir = &v; }},
    {"@STARTUPDRIVE", kDrive, kRS, nullptr,
     [](Project&, Variable& v) {
       v.byte_value = static_cast<std::uint8_t>(startup_directory()[0]);
     }},
    {"@STARTUPDIR", kDir, kRS, nullptr,
     [](Project&, Variable& v) { v.string_value = startup_directory().substr(2); }},
    {"@IMMEDIATE", kInteger, 0, nullptr, not_set},
    {"@FORMATALLOWED", kInteger, kReadOnly, nullptr, not_set},
    {"@INDISKBELL", kInteger, 0, nullptr, not_set},
    {"@OUTDISKBELL", kInteger, 0, nullptr, not_set},
    {"@TRUE", kInteger, kReadOnly, nullptr, INTEGER(1)},
    {"@FALSE", kInteger, kReadOnly, nullptr, not_set},
    {"@BOOTDRIVE", kDrive, kFunction, f_bootdrive, nullptr},
    {"@EXTAVAIL", kInteger, kRS, nullptr,
     INTEGER(static_cast<std::int32_t>(call(0x15, 0x8800).ax) * 1024)},
    {"@EXTTOTAL", kInteger, kRS, nullptr, INTEGER(cmos_extended())},
    {"@RAMTOTAL", kInteger, kRS, nullptr, INTEGER(ram_total())},
    {"@RAMAVAIL", kInteger, kRS, nullptr, INTEGER(ram_avail())},
    {"@NDP", kInteger, kRS, nullptr, INTEGER((call(0x11, 0).ax & 0x0002) != 0 ? 1 : 0)},
    {"@KEYBOARD", kInteger, kRS, nullptr, INTEGER(enhanced_keyboard())},
    {"@ANSISYS", kInteger, kRS, nullptr, INTEGER(ansi_driver())},
    {"@CRCFILE", kInteger, kFunction, f_crcfile, nullptr},
    {"@WRITE", kProcedure, kFunction, f_write, nullptr},
    {"@MCBSIGNATURE", kInteger, kFunction, f_mcbsignature, nullptr},
    {"@OSMAJOR", kInteger, kRS, nullptr, INTEGER(state().osmajor)},
    {"@OSMINOR", kInteger, kRS, nullptr, INTEGER(state().osminor)},
    {"@REMOVABLE", kInteger, kFunction, f_removable, nullptr},
    {"@EXISTS", kInteger, kFunction, f_exists, nullptr},
    {"@DIREXISTS", kInteger, kFunction, f_direxists, nullptr},
    {"@NETBIOS", kInteger, kRS, nullptr, INTEGER(remote_drives())},
    {"@DISKSIZE", kInteger, kFunction, f_disksizeandfree, nullptr},
    {"@DISKFREE", kInteger, kFunction, f_disksizeandfree, nullptr},
    {"@MACHINEID", kInteger, kRS, nullptr, INTEGER(vm::peekb(0xF000, 0xFFFE))},
    {"@CPU", kInteger, kRS, nullptr, INTEGER(cputype())},
    {"@EMMMAJOR", kInteger, kRS, nullptr, INTEGER(emm_stat().major)},
    {"@EMMMINOR", kInteger, kRS, nullptr, INTEGER(state().emm.minor)},
    {"@EMMAVAIL", kInteger, kRS, nullptr, INTEGER(state().emm.avail * 16384)},
    {"@EMMTOTAL", kInteger, kRS, nullptr, INTEGER(state().emm.total * 16384)},
    {"@VIDEOMODE", kInteger, kRS, nullptr, INTEGER(console::video_state().video_mode)},
    {"@VIDEORAM", kInteger, kRS, nullptr, INTEGER(console::video_state().video_memory)},
    {"@VIDEOGRAPH", kInteger, kRS, nullptr, INTEGER(console::video_state().video_graphics)},
    {"@VIDEOMONITOR", kInteger, kRS, nullptr, INTEGER(console::video_state().video_monitor)},
    {"@VIDEOCARD", kInteger, kRS, nullptr, INTEGER(console::video_state().video_card)},
    {"@SYSTEM", kInteger, kFunction, f_system, nullptr},
    {"@SPAWN", kInteger, kFunction, f_spawn, nullptr},
    {"@DRIVEEXISTS", kInteger, kFunction, f_drive_all, nullptr},
    {"@DRIVESIZE", kInteger, kFunction, f_drive_all, nullptr},
    {"@DRIVEFREE", kInteger, kFunction, f_drive_all, nullptr},
    {"@DRIVEREMOTE", kInteger, kFunction, f_drive_all, nullptr},
    {"@EXIT", kProcedure, kFunction, f_exit, nullptr},
    {"@LOCALWINDOW", kProcedure, kFunction, f_localwindow, nullptr},
    {"REQUIRES_HARDDISK", kInteger, 0, nullptr, not_set},
    {"@FLUSHOPTIONS", kProcedure, kFunction, f_flushoptions, nullptr},
    {"@SETOPTION", kProcedure, kFunction, f_setoption, nullptr},
    {"@CLEAROPTION", kProcedure, kFunction, f_clearoption, nullptr},
    {"@FLUSHGROUPS", kProcedure, kFunction, f_flushgroups, nullptr},
    {"@SETGROUP", kProcedure, kFunction, f_setgroup, nullptr},
    {"@CLEARGROUP", kProcedure, kFunction, f_cleargroup, nullptr},
    {"@REBOOT", kProcedure, kFunction, f_reboot, nullptr},
    {"@ASSUMEHARDDISK", kInteger, 0, nullptr, not_set},
    {"@EVAL", kInteger, kFunction, f_eval, nullptr},
    {"@MOVE", kProcedure, kFunction, f_move, nullptr},
    {"@MOVECSTR", kProcedure, kFunction, f_movecstr, nullptr},
    {"@MOVECCSTR", kProcedure, kFunction, f_movecstr, nullptr},
    {"@RETURNVALUE", kProcedure, kFunction, f_returnvalue, nullptr},
    {"@SCRIPTLINE", kInteger, kFunction, f_scriptline, nullptr},
    {"@SCRIPTFILE", kQString, kReadOnly, nullptr, not_set},
    {"@MIN", kInteger, kFunction, f_min, nullptr},
    {"@MAX", kInteger, kFunction, f_max, nullptr},
    {"@STRLEN", kInteger, kFunction, f_strlen, nullptr},
    {"@FLUSHKEYBOARD", kProcedure, kFunction, f_flushkeyboard, nullptr},
    {"@FILESIZE", kInteger, kFunction, f_filesize, nullptr},
    {"@FILEDATE", kInteger, kFunction, f_filedate, nullptr},
    {"@SYSTEMDATE", kInteger, kFunction, f_systemdate, nullptr},
    {"@STRTODATE", kInteger, kFunction, f_strtodate, nullptr},
    {"@DATETOSTR", kQString, kFunction, f_datetostr, nullptr},
    {"SIMULATE", kInteger, 0, nullptr, not_set},
    {"@STACKER", kInteger, kReadOnly, nullptr, INTEGER(stacker())},
    {"@STACKERDRIVE", kInteger, kFunction, f_stackerdrive, nullptr},
    {"@SETENV", kProcedure, kFunction, f_setenv, nullptr},
    {"@GETENV", kQString, kFunction, f_getenv, nullptr},
    {"@STRHEAD", kQString, kFunction, f_strhead, nullptr},
    {"@STRTAIL", kQString, kFunction, f_strtail, nullptr},
    {"@STRMID", kQString, kFunction, f_strmid, nullptr},
    {"@STRDEL", kQString, kFunction, f_strdel, nullptr},
    {"@STRINDEX", kByteValue, kFunction, f_strindex, nullptr},
    {"@STRFIND", kInteger, kFunction, f_strfind, nullptr},
    {"@STRRFIND", kInteger, kFunction, f_strfind, nullptr},
    {"@STRTOKEN", kQString, kFunction, f_strtoken, nullptr},
    {"@STRTOINT", kInteger, kFunction, f_strtoint, nullptr},
    {"@COMPLETIONBAR", kInteger, 0, nullptr, INTEGER(1)},
    {"COMPLETIONTAG", kInteger, 0, nullptr, not_set},
};

#undef INTEGER

void create_builtins(Project& project) {
  for (const Builtin& b : kBuiltins) {
    if (b.flags == kFunction) {
      insert_func(project, b.name, b.kind, b.routine != nullptr ? b.routine : f_not_available);
    } else {
      Variable* v = insert_var(project, b.name, b.kind, b.flags);
      if (b.value != nullptr) b.value(project, *v);
    }
  }
}

}  // namespace

int osmajor() { return state().osmajor; }
int osminor() { return state().osminor; }
const std::array<std::uint16_t, 5>& com_addr() { return state().com_addr; }
const std::array<std::uint16_t, 5>& lpt_addr() { return state().lpt_addr; }
std::optional<std::uint32_t> stacker_pointer() { return state().stacker_pointer; }
std::span<const Builtin> builtins() { return kBuiltins; }

EmmStatus emm_stat() {
  EmmStatus& e = state().emm;
  e = EmmStatus{};
  const std::uint32_t vector = dos::getvect(0x67);
  const auto seg = static_cast<std::uint16_t>(vector >> 16);
  constexpr std::string_view kDevice = "EMMXXXX0";
  for (std::size_t i = 0; i < kDevice.size(); ++i) {
    if (vm::peekb(seg, static_cast<std::uint16_t>(0x0A + i)) != kDevice[i]) return e;
  }
  if (call(0x67, 0x4000).ah() != 0) return e;
  const bios::Regs version = call(0x67, 0x4600);
  if (version.ah() != 0) return e;
  e.major = version.al() >> 4;
  e.minor = version.al() & 0x0F;
  if (e.major >= 3) {
    const bios::Regs pages = call(0x67, 0x4200);
    if (pages.ah() == 0) {
      e.total = pages.dx;
      e.avail = pages.bx;
    }
  }
  return e;
}

// The processor cannot be examined through the flags register here; the
// machine profile says what it is.
int cputype() {
  const int cpu = vm::machine().profile.cpu;
  return cpu == 86 || cpu == 286 || cpu == 386 ? cpu : 486;
}

void init(Project& project) {
  const auto v = dos::version();
  state().osmajor = v.major;
  state().osminor = v.minor;
  init_readch();
  project = Project{};
  register_project(&project);
  init_getoken();
  script_line() = 1;
  opened() = 0;
  max_script() = 0x7FFFFFF;
  observe_drives();
  read_ports(state().com_addr, 0);
  read_ports(state().lpt_addr, 8);
  create_builtins(project);
  usr_13(project);
}

/*
 * Brings the program to its starting state: init resets the reader and the tokenizer, clears the
 * project and creates the built-in variables by walking a fixed table. The callbacks in the
 * table's rows examine the machine through BIOS and DOS calls, memory reads and ports while the
 * variables are being created. What they share is kept in one InitState, which the public
 * accessors also read. The DOS version and the port lists must be in it before the table is
 * walked, and the function table must be set before init.
 */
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
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/runtime.h"

namespace {

constexpr std::uint16_t kBiosData = 0x40;
constexpr std::uint8_t kRS = kReadOnly | kSimulatable;

// Lives as long as the program. A second init overwrites the findings, but `functions` is left
// alone, so the function table needs to be set only once.
struct InitState {
  int osmajor = 0, osminor = 0;
  std::array<std::uint16_t, 5> com_addr{}, lpt_addr{};
  std::optional<std::uint32_t> stacker_pointer;
  std::span<const FunctionHandler> functions;
  EmmStatus emm;
};

// A static inside the function is built on first use, so the state is ready whichever accessor is
// called first.
InitState& state() {
  static InitState s;
  return s;
}

// Issues an interrupt with AX and BX set and returns the registers as the call left them; the
// other registers keep the defaults of Regs.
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
  // A word's index is its port number, and gaps stay: with only a second port at 2F8h, word 2
  // holds it, word 1 is 0 and the count is 1. The count therefore does not tell which ports exist.
  for (std::uint16_t i = 1; i <= 4; ++i) {
    words[i] = vm::peekw(kBiosData, static_cast<std::uint16_t>(offset + (i - 1) * 2));
    if (words[i] != 0) ++words[0];
  }
}

// DOS function 62h returns the segment of the running program's PSP in BX.
std::uint16_t psp_segment() { return call(0x21, 0x6200).bx; }

// Interrupt 12h answers in kilobytes: 640 gives 655360 bytes.
std::int32_t ram_total() { return static_cast<std::int32_t>(call(0x12, 0).ax) * 1024; }

std::int32_t ram_avail() {
  // Memory counts as available from the paragraph just below the PSP, where its memory control
  // block lies. A PSP at 1234h (4660) leaves 655360 - 4659 * 16 = 580816 bytes.
  return ram_total() - (static_cast<std::int32_t>(psp_segment()) - 1) * 16;
}

std::int32_t cmos_extended() {
  // Port 70h selects the CMOS register that port 71h then reads, so each select must come right
  // before its read. Registers 17h and 18h hold the low and high byte of a size in kilobytes: 00h
  // and 10h make 1000h, which is 4096 KB.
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
  // The first match can be chance: with flags of 0, a BIOS that ignores the call leaves AL at the
  // 0 it was passed. One flag is flipped and the call made again; only a BIOS that really reads
  // the flags follows the change.
  vm::pokeb(kBiosData, 0x17, flags ^ 0x80);
  const int agrees = call(0x16, 0x1200).al() == vm::peekb(kBiosData, 0x17) ? 1 : 0;
  // The flags belong to the live keyboard state, so the flipped bit is undone on both outcomes.
  vm::pokeb(kBiosData, 0x17, flags);
  return agrees;
}

void set_cursor(std::uint8_t row, std::uint8_t col) {
  bios::Regs r;
  r.ax = 0x0200;
  // The BIOS takes the row in DH and the column in DL: row 12, column 30 is 0C1Eh.
  r.dx = static_cast<std::uint16_t>(row << 8 | col);
  bios::int86(0x10, r);
}

void write_stdout(std::string_view text) {
  rt::out().puts(text);
  // The text must have reached the console before the caller asks where the cursor is.
  rt::out().flush();
}

// An ANSI console driver moves the cursor when asked to on standard output.
int ansi_driver() {
  const bios::Regs at = call(0x10, 0x0300);
  set_cursor(0, 0);
  // The sequence asks for row 5, column 5, counted from 1, which the BIOS reports as row 4.
  // Without a driver the characters are printed as they are and the cursor stays on row 0.
  write_stdout("\x1b[5;5f");
  const int row = call(0x10, 0x0300).dh();
  set_cursor(at.dh(), at.dl());
  write_stdout("       ");
  // Writing the blanks moved the cursor, so it is put back once more.
  set_cursor(at.dh(), at.dl());
  return row == 4 ? 1 : 0;
}

// The disk-compression driver fills a read buffer with a pointer to its
// data block when asked by an absolute read with AX = CDCDh.
std::int32_t stacker() {
  auto& s = state();
  // Dropped first, so that a repeated init without the driver does not keep an old pointer.
  s.stacker_pointer.reset();
  // The PSP takes up 256 bytes, which is 10h paragraphs; the program starts right after it.
  const auto seg = static_cast<std::uint16_t>(psp_segment() + 0x10);  // our own image
  // Clears the word that is tested below, so a CDCDh left by an earlier call cannot pass for an
  // answer.
  vm::pokew(seg, 0, 0);
  bios::Regs r;
  r.ax = 0xCDCD;
  r.cx = 1;
  r.dx = 0;
  r.ds = seg;
  r.bx = 0;
  bios::int86(0x25, r);
  // An answer is CDCDh, then 1, then the offset and segment of the data block. The block must
  // itself begin with A55Ah before the pointer is kept; at any mismatch the result is 0 and no
  // pointer is stored.
  if (vm::peekw(seg, 0) != 0xCDCD || vm::peekw(seg, 2) != 1) return 0;
  const std::uint16_t off = vm::peekw(seg, 4), data = vm::peekw(seg, 6);
  if (vm::peekw(data, off) != 0xA55A) return 0;
  // Segment in the high half, offset in the low half: 1234h and 0010h give 12340010h. The byte
  // after the block's mark becomes the value of @STACKER.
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
  // The current directory comes without drive or leading backslash: "WORK" becomes "C:\WORK\". At
  // the root it is empty, and "C:\" already ends in the backslash that would be added.
  std::string dir = std::string(1, static_cast<char>('A' + dos::get_drive())) + ":\\" + cwd.value;
  if (dir.back() != '\\') dir.push_back('\\');
  return dir;
}

// For rows whose variable keeps the value it was inserted with.
void not_set(Project&, Variable&) {}

// Wraps an expression in a lambda without captures, so it fits the plain function pointer in
// Builtin. The expression is evaluated when the variable is created, not when the table is built,
// and so sees the state that init has filled in.
#define INTEGER(expr) [](Project&, Variable& v) { v.integer_value = (expr); }

// The built-in variables and functions, in creation order (registration
// table); the functions' routines come from the function table.
constexpr Builtin kBuiltins[] = {
    {"@COMTOTAL", kInteger, kRS, INTEGER(state().com_addr[0])},
    {"@LPTTOTAL", kInteger, kRS, INTEGER(state().lpt_addr[0])},
    {"@COM", kInteger, kFunction, nullptr},
    {"@LPT", kInteger, kFunction, nullptr},
    {"@OUTDRIVE", kDrive, 0, [](Project& p, Variable& v) { p.outdrive = &v; }},
    {"@INDRIVE", kDrive, 0, [](Project& p, Variable& v) { p.indrive = &v; }},
    {"@NAME", kQString, 0, [](Project& p, Variable& v) { p.name_var = &v; }},
    {"@VERSION", kQString, 0, [](Project& p, Variable& v) { p.version_var = &v; }},
    {"@SUBDIR", kDir, 0, [](Project& p, Variable& v) { p.subdir = &v; }},
    {"@STARTUPDRIVE", kDrive, kRS,
     [](Project&, Variable& v) {
       // Only the letter is kept here; the @STARTUPDIR row drops the first two characters of the
       // same text and keeps "\WORK\".
       v.byte_value = static_cast<std::uint8_t>(startup_directory()[0]);
     }},
    {"@STARTUPDIR", kDir, kRS,
     [](Project&, Variable& v) { v.string_value = startup_directory().substr(2); }},
    {"@IMMEDIATE", kInteger, 0, not_set},
    {"@FORMATALLOWED", kInteger, kReadOnly, not_set},
    {"@INDISKBELL", kInteger, 0, not_set},
    {"@OUTDISKBELL", kInteger, 0, not_set},
    {"@TRUE", kInteger, kReadOnly, INTEGER(1)},
    {"@FALSE", kInteger, kReadOnly, not_set},
    {"@BOOTDRIVE", kDrive, kFunction, nullptr},
    {"@EXTAVAIL", kInteger, kRS, INTEGER(static_cast<std::int32_t>(call(0x15, 0x8800).ax) * 1024)},
    {"@EXTTOTAL", kInteger, kRS, INTEGER(cmos_extended())},
    {"@RAMTOTAL", kInteger, kRS, INTEGER(ram_total())},
    {"@RAMAVAIL", kInteger, kRS, INTEGER(ram_avail())},
    {"@NDP", kInteger, kRS, INTEGER((call(0x11, 0).ax & 0x0002) != 0 ? 1 : 0)},
    {"@KEYBOARD", kInteger, kRS, INTEGER(enhanced_keyboard())},
    {"@ANSISYS", kInteger, kRS, INTEGER(ansi_driver())},
    {"@CRCFILE", kInteger, kFunction, nullptr},
    {"@WRITE", kProcedure, kFunction, nullptr},
    {"@MCBSIGNATURE", kInteger, kFunction, nullptr},
    {"@OSMAJOR", kInteger, kRS, INTEGER(state().osmajor)},
    {"@OSMINOR", kInteger, kRS, INTEGER(state().osminor)},
    {"@REMOVABLE", kInteger, kFunction, nullptr},
    {"@EXISTS", kInteger, kFunction, nullptr},
    {"@DIREXISTS", kInteger, kFunction, nullptr},
    {"@NETBIOS", kInteger, kRS, INTEGER(remote_drives())},
    {"@DISKSIZE", kInteger, kFunction, nullptr},
    {"@DISKFREE", kInteger, kFunction, nullptr},
    {"@MACHINEID", kInteger, kRS, INTEGER(vm::peekb(0xF000, 0xFFFE))},
    {"@CPU", kInteger, kRS, INTEGER(cputype())},
    {"@EMMMAJOR", kInteger, kRS, INTEGER(emm_stat().major)},
    {"@EMMMINOR", kInteger, kRS, INTEGER(state().emm.minor)},
    {"@EMMAVAIL", kInteger, kRS, INTEGER(state().emm.avail * 16384)},
    {"@EMMTOTAL", kInteger, kRS, INTEGER(state().emm.total * 16384)},
    {"@VIDEOMODE", kInteger, kRS, INTEGER(console::video_state().video_mode)},
    {"@VIDEORAM", kInteger, kRS, INTEGER(console::video_state().video_memory)},
    {"@VIDEOGRAPH", kInteger, kRS, INTEGER(console::video_state().video_graphics)},
    {"@VIDEOMONITOR", kInteger, kRS, INTEGER(console::video_state().video_monitor)},
    {"@VIDEOCARD", kInteger, kRS, INTEGER(console::video_state().video_card)},
    {"@SYSTEM", kInteger, kFunction, nullptr},
    {"@SPAWN", kInteger, kFunction, nullptr},
    {"@DRIVEEXISTS", kInteger, kFunction, nullptr},
    {"@DRIVESIZE", kInteger, kFunction, nullptr},
    {"@DRIVEFREE", kInteger, kFunction, nullptr},
    {"@DRIVEREMOTE", kInteger, kFunction, nullptr},
    {"@EXIT", kProcedure, kFunction, nullptr},
    {"@LOCALWINDOW", kProcedure, kFunction, nullptr},
    {"REQUIRES_HARDDISK", kInteger, 0, not_set},
    {"@FLUSHOPTIONS", kProcedure, kFunction, nullptr},
    {"@SETOPTION", kProcedure, kFunction, nullptr},
    {"@CLEAROPTION", kProcedure, kFunction, nullptr},
    {"@FLUSHGROUPS", kProcedure, kFunction, nullptr},
    {"@SETGROUP", kProcedure, kFunction, nullptr},
    {"@CLEARGROUP", kProcedure, kFunction, nullptr},
    {"@REBOOT", kProcedure, kFunction, nullptr},
    {"@ASSUMEHARDDISK", kInteger, 0, not_set},
    {"@EVAL", kInteger, kFunction, nullptr},
    {"@MOVE", kProcedure, kFunction, nullptr},
    {"@MOVECSTR", kProcedure, kFunction, nullptr},
    {"@MOVECCSTR", kProcedure, kFunction, nullptr},
    {"@RETURNVALUE", kProcedure, kFunction, nullptr},
    {"@SCRIPTLINE", kInteger, kFunction, nullptr},
    {"@SCRIPTFILE", kQString, kReadOnly, not_set},
    {"@MIN", kInteger, kFunction, nullptr},
    {"@MAX", kInteger, kFunction, nullptr},
    {"@STRLEN", kInteger, kFunction, nullptr},
    {"@FLUSHKEYBOARD", kProcedure, kFunction, nullptr},
    {"@FILESIZE", kInteger, kFunction, nullptr},
    {"@FILEDATE", kInteger, kFunction, nullptr},
    {"@SYSTEMDATE", kInteger, kFunction, nullptr},
    {"@STRTODATE", kInteger, kFunction, nullptr},
    {"@DATETOSTR", kQString, kFunction, nullptr},
    {"SIMULATE", kInteger, 0, not_set},
    {"@STACKER", kInteger, kReadOnly, INTEGER(stacker())},
    {"@STACKERDRIVE", kInteger, kFunction, nullptr},
    {"@SETENV", kProcedure, kFunction, nullptr},
    {"@GETENV", kQString, kFunction, nullptr},
    {"@STRHEAD", kQString, kFunction, nullptr},
    {"@STRTAIL", kQString, kFunction, nullptr},
    {"@STRMID", kQString, kFunction, nullptr},
    {"@STRDEL", kQString, kFunction, nullptr},
    {"@STRINDEX", kByteValue, kFunction, nullptr},
    {"@STRFIND", kInteger, kFunction, nullptr},
    {"@STRRFIND", kInteger, kFunction, nullptr},
    {"@STRTOKEN", kQString, kFunction, nullptr},
    {"@STRTOINT", kInteger, kFunction, nullptr},
    {"@COMPLETIONBAR", kInteger, 0, INTEGER(1)},
    {"COMPLETIONTAG", kInteger, 0, not_set},
};

#undef INTEGER

// Row order is creation order, and some rows depend on it: @EMMMAJOR calls emm_stat, and the three
// rows after it only read what that call stored.
void create_builtins(Project& project) {
  for (const Builtin& b : kBuiltins) {
    // The whole flag value is compared. A test for the read-only bit alone would also catch plain
    // read-only variables, which have no routine.
    if (b.flags == kFunction) {
      // The routine is looked up now, so a function table set after init does not reach the
      // variables already made.
      insert_func(project, b.name, b.kind, function_routine(b.name));
    } else {
      Variable* v = insert_var(project, b.name, b.kind, b.flags);
      // The callback gets the inserted variable itself. Rows such as @OUTDRIVE store its address
      // in the project, so variables must not move afterwards.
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

// Only a view is stored; the array behind it must last as long as init may run.
void set_function_table(std::span<const FunctionHandler> table) { state().functions = table; }

// The first entry with the name wins. The result is never null, so a function in the table of
// built-ins always has something to call.
FunctionRoutine function_routine(std::string_view name) {
  for (const FunctionHandler& f : state().functions) {
    if (f.name == name) return f.routine;
  }
  return f_not_available;
}

void f_not_available(Project&, int, Variable& self) { unexpected("%s", self.name.c_str()); }

EmmStatus emm_stat() {
  EmmStatus& e = state().emm;
  // Cleared first, so each early return below leaves zeros both in the result and in the shared
  // state.
  e = EmmStatus{};
  // An expanded-memory manager is a device driver, and interrupt 67h points into its segment. The
  // device name stands at offset 0Ah of that segment and is checked before the interrupt is
  // called, because without a manager the vector leads nowhere useful.
  const std::uint32_t vector = dos::getvect(0x67);
  const auto seg = static_cast<std::uint16_t>(vector >> 16);
  constexpr std::string_view kDevice = "EMMXXXX0";
  for (std::size_t i = 0; i < kDevice.size(); ++i) {
    if (vm::peekb(seg, static_cast<std::uint16_t>(0x0A + i)) != kDevice[i]) return e;
  }
  if (call(0x67, 0x4000).ah() != 0) return e;
  const bios::Regs version = call(0x67, 0x4600);
  if (version.ah() != 0) return e;
  // The version holds one digit in each half: 32h is 3.2.
  e.major = version.al() >> 4;
  e.minor = version.al() & 0x0F;
  // Page counts are asked for only from version 3 on; an older manager reports its version with 0
  // pages.
  if (e.major >= 3) {
    const bios::Regs pages = call(0x67, 0x4200);
    if (pages.ah() == 0) {
      // Counts are in pages of 16 KB; the table rows turn them into bytes, so 128 pages become
      // 2097152.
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
  // Any other value in the profile is reported as 486.
  return cpu == 86 || cpu == 286 || cpu == 386 ? cpu : 486;
}

void init(Project& project) {
  const auto v = dos::version();
  state().osmajor = v.major;
  state().osminor = v.minor;
  init_readch();
  // The record is cleared in place, so its address stays valid for register_project; the variable
  // pointers in it are set again by create_builtins.
  project = Project{};
  register_project(&project);
  init_getoken();
  script_line() = 1;
  opened() = 0;
  max_script() = 0x7FFFFFF;
  observe_drives();
  // Must come before create_builtins, whose first rows read the counts. The printer ports follow
  // the four serial words, hence offset 8.
  read_ports(state().com_addr, 0);
  read_ports(state().lpt_addr, 8);
  create_builtins(project);
  // Runs last, so the extension functions come after the built-in ones in the variable list.
  usr_13(project);
}

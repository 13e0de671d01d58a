// The language runtime the DOS programs were written against, on the
// virtual machine: buffered text and binary streams over DOS handles, the
// exit list, the environment, running programs (system, spawn, exec), the
// hard-error hook, and the host entry point that boots the machine.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/host_options.h"
#include "platform/machine.h"

namespace rt {

inline constexpr int kEof = -1;

// A buffered stream over a DOS handle. Text mode turns CR LF into LF on
// reading (Ctrl-Z ends the input) and LF into CR LF on writing.
class Stream {
 public:
  // fopen modes: "r", "w", "a", "r+", "w+", "a+", each with "t" or "b".
  static std::unique_ptr<Stream> open(std::string_view path, std::string_view mode);
  // A stream over a handle that is already open (fdopen).
  static std::unique_ptr<Stream> attach(int handle, std::string_view mode);
  // Made only by open and attach (the key is theirs).
  class Key {
    friend class Stream;
    Key() = default;
  };
  Stream(Key, int handle, bool text, bool append, bool readable, bool writable);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int getc();
  int ungetc(int c);
  // fgets: reads up to max - 1 characters, keeping the '\n'. False at the
  // end of the input with nothing read.
  bool gets(std::string& line, std::size_t max);
  int putc(int c);
  int puts(std::string_view text);  // fputs: no newline added
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int vprintf(const char* format, std::va_list args);
  std::size_t read(std::span<std::uint8_t> buf);
  std::size_t write(std::span<const std::uint8_t> buf);
  int seek(std::int32_t offset, int whence);
  std::int32_t tell();
  int flush();
  int close();  // 0, or -1 when flushing or closing failed
  bool eof() const { return eof_; }
  bool error() const { return error_; }
  int handle() const { return handle_; }

 private:
  bool fill();
  int flush_out();

  int handle_;
  bool text_, append_, readable_, writable_;
  bool eof_ = false, error_ = false, ctrl_z_ = false;
  std::vector<std::uint8_t> in_;  // read buffer
  std::size_t in_pos_ = 0;
  std::vector<std::uint8_t> out_;  // write buffer
  std::vector<int> pushed_;        // ungetc
};

// The standard streams on handles 1 and 2.
Stream& out();
Stream& err();

// --- Handle-level open (io.h) -----------------------------------------------------
// Access and creation flags of the runtime's open. Text and binary make no
// difference at the handle level; streams translate line ends.
inline constexpr int kORdOnly = 0x0001, kOWrOnly = 0x0002, kORdWr = 0x0004, kOCreat = 0x0100,
                     kOTrunc = 0x0200, kOExcl = 0x0400, kOAppend = 0x0800, kOText = 0x4000,
                     kOBinary = 0x8000;
// Permission of a file that open creates: without kSIWrite it is read-only.
inline constexpr int kSIRead = 0x0100, kSIWrite = 0x0080;
// Gives a DOS handle, or -1; dos::extended_error() then tells why.
int open(std::string_view path, int flags, int permission = kSIRead | kSIWrite);

// Memory left for the program's far heap, in bytes.
std::uint32_t farcoreleft();

// --- Exit ---------------------------------------------------------------------
// Leaving the program is one path: exit throws this, the host entry point
// catches it, runs the exit list and returns the code.
struct ExitRequest {
  int code;
};
[[noreturn]] void exit(int code);
// Starts a thread of the program's own work that takes none of the host's
// signals: those stay with the thread that runs the program and its exit.
std::thread quiet_thread(std::function<void()> body);
// The processors this process may run on.
unsigned usable_processors();
// Registers a function to run at exit; they run in reverse order, once.
void atexit(std::function<void()> fn);
void run_exit_list();

// --- Environment (the DOS environment of the machine) ------------------------
std::optional<std::string> getenv(std::string_view name);
// "NAME=value" sets, "NAME=" removes. 0, or -1 for an entry without '='.
int putenv(std::string_view entry);

// --- Hard errors (int 24h) ---------------------------------------------------
using HardHandler =
    std::function<vm::HardAction(int code, std::uint16_t ax, std::uint16_t bp, std::uint16_t si)>;
void harderr(HardHandler handler);
// What a handler returns: back to the program, the DOS call failing with
// `value`; or back to DOS with an action (0 ignore, 1 retry, 2 abort, 3 fail).
vm::HardAction hardretn(int value);
vm::HardAction hardresume(int action);

// --- Running programs ----------------------------------------------------------
inline constexpr int P_WAIT = 0;

// Where a DOS program name leads.
struct ProgramLocation {
  enum Kind { kHostFile, kOwnProgram } kind = kHostFile;
  std::string host_path;  // what is executed
  std::string dos_path;   // where DOS found it ("" for our own programs)
};
// Looks a program up as DOS does: with a path only there; else the current
// directory, then each directory of the DOS PATH; .COM, .EXE, .BAT in that
// order when no extension is given; then this system's own programs. A
// file found is a host program only when host programs are allowed; one
// named as one of our own programs stands for that program.
std::optional<ProgramLocation> find_program(std::string_view name, bool search_path = true);

// Programs run inside one another (a script's @SPAWN("INSTALL") inside
// INSTALL ...). On DOS each takes its share of the 640 KB and the next does
// not fit after a few; here each is a host process, so the depth is
// counted (the child's host variable DISKSET_NESTING) and a program that
// would start deeper than this is refused as DOS refuses one for want of
// memory: -1, and "Program too big to fit in memory" from COMMAND.COM.
inline constexpr int kMaxNesting = 8;
inline constexpr const char* kNestingVariable = "DISKSET_NESTING";

// Runs a program and waits for it; gives its exit code, or -1 when it could
// not be started. args[0] is the program name; the others make up its
// command tail, which the program splits into words as a DOS C runtime
// does. With --timeout, a run whose time is up while it waits ends, the
// program and all it started killed.
int spawnvp(int mode, std::string_view program, const std::vector<std::string>& args);
// As spawnvp without the PATH search.
int spawnl(int mode, std::string_view path, const std::vector<std::string>& args);
// Replaces this process by the program; returns -1 only when it failed.
int execvp(std::string_view program, const std::vector<std::string>& args);
// COMMAND.COM /C: an internal command (command.h), or the first word as a
// program found as above and the rest its command tail. Anything else is
// "Bad command or file name" (code 1), or goes to the host shell when host
// programs are allowed. Gives the exit code of what ran.
int system(std::string_view command);

// The host variables a host program needs to start (PATH, HOME, TERM...).
std::vector<std::string> host_environment();
// The host environment given to a host program: the DOS environment, then
// the host variables, and the state file.
std::vector<std::string> child_environment(const std::string& state_file);

// The interrupt vectors the runtime takes over when a program starts
// (divide error 00h, overflow 04h, print screen 05h, invalid opcode 06h):
// restorezero puts back what they were before, as a program does before
// it hands the machine to another.
inline constexpr int kRuntimeVectors[] = {0x00, 0x04, 0x05, 0x06};
void take_vectors();
void restorezero();

// --- Restart -----------------------------------------------------------------
// Exit code of a run that jumped to the processor's reset entry.
inline constexpr int kRestartExit = 125;
// The reset entry FFFF:0000h: the run ends (the exit list runs) with
// kRestartExit, and the host entry point then writes to the host's standard
// error whether a warm start (reset flag 1234h at 0000:0472h) or a cold
// start was asked for. The host itself is never restarted.
[[noreturn]] void reboot();

// --- Ending signals ------------------------------------------------------------
// SIGTERM, SIGHUP and SIGINT (from outside: in the terminal Ctrl-C is the
// break key) end a run in order. The handler only notes the signal;
// the run ends at its next key wait or look at the keyboard, or once the
// child it waits for has ended (the child is sent the signal too): the
// exit list runs (the terminal is given back, partial files removed), the
// result is written (ending "signal") and the exit code is 128 plus the
// signal's number, as a shell gives it. A second signal ends the process
// at once.
void catch_ending_signals();
// The signal noted, or 0.
int ending_signal();
// Ends the run (throws the exit) when such a signal has come.
void end_if_signalled();

// --- Time --------------------------------------------------------------------
std::int64_t time();

// --- Host entry point --------------------------------------------------------
struct ProgramInfo {
  const char* name;             // "install", for messages
  const char* default_program;  // e.g. "INSTALL.EXE": started as A:\ or C:\ that
  unsigned program = vm::kEveryProgram;  // which host options it takes
  const char* usage = "";       // --help: its synopsis and DOS arguments
};

// Boots the machine from the host options and the profile (or from the
// state a parent passed), then runs `program` with the DOS arguments. Bad
// options or profiles: a message on standard error and exit code 2.
int host_main(int argc, char** argv, const ProgramInfo& info,
              const std::function<int(const std::vector<std::string>& args)>& program);

}  // namespace rt

// The host options every program of the virtual machine takes, declared in
// one table (name, value, meaning, what it sets). Each option takes exactly
// one value and may stand anywhere; "--" ends them. Everything else is the
// DOS command line, in order. Does not boot the machine (runtime.h does).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"
#include "platform/profile.h"

namespace vm {

// The programs of the virtual machine, as bits: which of them a host option
// is for. An option that does nothing for a program is refused by it, so
// that `cardset --plan 4 220` does not program the card.
enum ProgramBit : unsigned {
  kInstaller = 1,
  kCardset = 2,
  kWinprobe = 4,
  kTreedel = 8,
  kEveryProgram = kInstaller | kCardset | kWinprobe | kTreedel,
};

// A program as its command line knows it: the name, its bit, and what
// --help says of it before the host options (synopsis and DOS arguments).
struct ProgramHelp {
  std::string_view name = "diskset-install";
  unsigned program = kEveryProgram;
  std::string_view usage;
};

struct HostOptions {
  std::string machine_file;           // --machine
  std::vector<DriveSpec> drives;      // --drive and --floppy, in the order given
  std::string start;                  // --start
  std::string port_trace;             // --port-trace
  FrontEndOptions front_end;          // --keys, --keys-text, --screens, --record, --log
  std::string result_file;            // --result
  std::string plan;                   // --plan: "text" or "json"; "" none
  bool check = false;                 // --check
  std::string uninstall;              // --uninstall: a result file
  bool help = false;                  // --help
  bool version = false;               // --version
  bool allow_host_programs = false;   // --allow-host-programs
  std::vector<std::string> dos_args;  // the DOS command line
};

// Takes the host options out of `args` (argv[1..]). A bad option or value,
// or one that is not for `program`, throws ProfileError naming the option;
// files given to options are checked here, before anything runs.
HostOptions parse_host_options(const std::vector<std::string>& args,
                               const ProgramHelp& program = {});

// What --help prints: the program's usage, then the host options it takes.
std::string host_options_help(const ProgramHelp& program);

// What --version prints: the program's name and the package's version.
std::string version_line(std::string_view program);

}  // namespace vm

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

struct HostOptions {
  std::string machine_file;           // --machine
  std::vector<DriveSpec> drives;      // --drive and --floppy, in the order given
  std::string start;                  // --start
  std::string port_trace;             // --port-trace
  FrontEndOptions front_end;          // --keys, --keys-text, --screens, --record, --log
  std::string result_file;            // --result
  std::string plan;                   // --plan: "text" or "json"; "" none
  bool help = false;                  // --help
  bool allow_host_programs = false;   // --allow-host-programs
  std::vector<std::string> dos_args;  // the DOS command line
};

// Takes the host options out of `args` (argv[1..]). A bad option or value
// throws ProfileError naming the option; files given to options are
// checked here, before anything runs.
HostOptions parse_host_options(const std::vector<std::string>& args);

// The list of host options for --help.
std::string host_options_help(std::string_view program);

}  // namespace vm

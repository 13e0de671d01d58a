/*
 * Sorts a program's arguments into host options, which fill a HostOptions, and DOS arguments,
 * which are kept in their order. One table gives an option's name, the kind of value it takes, its
 * help text and a small setter; both the parser and the help text walk it, so a new row shows up
 * in both. An option is looked up, tested against the calling program, has its value checked by
 * kind, and then reaches its setter. Errors leave as ProfileError; setters do not know their
 * option's name, so the caller puts it in front of their messages. The file checks look at the
 * host's file system, so the result depends on its state at that moment.
 */
#include "platform/host_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "platform/build_info.h"
#include "platform/screenshot.h"

namespace vm {
namespace {

// What an option's value is, and so how it is checked before anything runs.
enum class Value {
  // "--check=x" is refused, and a word after the flag is left for the DOS arguments.
  kNone,        // a flag without a value
  // The value must be joined with "=": in "--plan json" the word json becomes a DOS argument.
  kOptional,    // a flag, or the flag with "=VALUE"
  kText,        // text that is not empty (checked by the option itself)
  // An empty text must still be given, as "--keys-text=" or as an empty argument of its own.
  kMaybeEmpty,  // any text, the empty text too
  kReadFile,    // a file that exists and can be read
  kWriteFile,   // a file that can be written (made or replaced)
};

// The setter is a plain function pointer, so the table's lambdas can capture nothing; what they
// need comes in through their two parameters.
struct HostOption {
  std::string_view name;  // with its "--"
  Value value;
  std::string_view value_name;  // for --help and messages
  std::string_view help;
  void (*set)(HostOptions& options, const std::string& value);
};

// A time in seconds above 0 ("30", "1.5").
double seconds(const std::string& text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "1.5s" stops at the "s" and is refused. Writing the test as
  // !(value > 0) also catches "nan", which compares false with everything, and the upper bound
  // catches "inf".
  if (ec != std::errc{} || end != text.data() + text.size() || !(value > 0) || value > 1e9) {
    throw ProfileError{"'" + text + "': a number of seconds above 0 is wanted"};
  }
  return value;
}

// Every host option, in the order --help lists them.
const HostOption kHostOptions[] = {
    {"--machine", Value::kReadFile, "FILE", "the machine profile (TOML)",
     [](HostOptions& o, const std::string& v) { o.machine_file = v; }},
    {"--drive", Value::kText, "L=DIR[,removable|remote|fixed][,ro]",
     "maps drive L to a host folder (repeat for more drives)",
     [](HostOptions& o, const std::string& v) { o.drives.push_back(parse_drive_option(v)); }},
    {"--floppy", Value::kText, "L=DIR1,DIR2,...[,rw]",
     "a removable drive holding several disks: folders or floppy images; an empty item is an "
     "empty slot; with ,rw what DOS writes goes back into the images",
     [](HostOptions& o, const std::string& v) { o.drives.push_back(parse_floppy_option(v)); }},
    {"--start", Value::kText, "DOSPATH", "the program's own DOS path (default A:\\ or C:\\)",
     [](HostOptions& o, const std::string& v) { o.start = v; }},
    {"--port-trace", Value::kWriteFile, "FILE", "writes every port access to FILE",
     [](HostOptions& o, const std::string& v) { o.port_trace = v; }},
    {"--keys", Value::kReadFile, "FILE", "the key script, from a file (headless run)",
     [](HostOptions& o, const std::string& v) {
       o.front_end.keys_file = v;
       // Kept apart from the file name and the text, because an empty key script is still a key
       // script that was given.
       o.front_end.keys_given = true;
     }},
    {"--keys-text", Value::kMaybeEmpty, "TEXT", "the key script, given inline (headless run)",
     [](HostOptions& o, const std::string& v) {
       o.front_end.keys_text = v;
       o.front_end.keys_given = true;
     }},
    {"--screens", Value::kWriteFile, "FILE", "writes the screen at every key wait to FILE",
     [](HostOptions& o, const std::string& v) { o.front_end.screens_file = v; }},
    {"--screenshot", Value::kText, "DIR", "writes a PNG picture of the screen at every key wait",
     [](HostOptions& o, const std::string& v) {
       // The check answers with a reason, and an empty reason means the folder will do.
       if (const std::string why = screenshot::check(v); !why.empty()) {
         throw ProfileError{"'" + v + "': " + why};
       }
       // Made absolute now, so that a later change of the host's working folder does not move
       // where the pictures go.
       std::error_code ec;
       o.front_end.screenshot_dir = std::filesystem::absolute(v, ec).string();
     }},
    {"--record", Value::kWriteFile, "FILE", "writes the keys typed as a key script",
     [](HostOptions& o, const std::string& v) { o.front_end.record_file = v; }},
    {"--log", Value::kWriteFile, "FILE", "copies DOS standard output and error to FILE",
     [](HostOptions& o, const std::string& v) { o.front_end.log_file = v; }},
    {"--result", Value::kWriteFile, "FILE",
     "writes what the run did (how it ended, files, answers) to FILE as JSON",
     [](HostOptions& o, const std::string& v) {
       // A regular file is written whole through a temporary file beside
       // it (beside a link's target): its folder must take new files. A
       // FIFO or a device is written in place.
       std::error_code ec;
       const std::filesystem::path file = std::filesystem::absolute(v, ec);
       struct stat st {};
       // stat follows links, so a link to a device counts as the device. A name that does not
       // exist yet fails here and goes on to the folder test.
       if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
         o.result_file = file.string();
         return;
       }
       // Resolves links as far as the path exists: if out.json links to /data/r.json, the folder
       // tested below is /data, not the one that holds the link.
       const std::filesystem::path target = std::filesystem::weakly_canonical(file, ec);
       // Making a new entry in a folder needs both write and search permission. When the links
       // could not be resolved, the folder of the path as given is tested.
       if (::access((ec ? file : target).parent_path().c_str(), W_OK | X_OK) != 0) {
         throw ProfileError{"--result '" + v + "': its folder cannot be written (" +
                            std::strerror(errno) + ")"};
       }
       // The path is stored with its links unresolved; the resolved one served for the test alone.
       o.result_file = file.string();
     }},
    {"--plan", Value::kOptional, "[=json]",
     "installer: prints what would be installed (as JSON with =json), writes nothing",
     [](HostOptions& o, const std::string& v) {
       // A bare --plan arrives here as "text". "--plan=" arrives as an empty value, which
       // check_value does not see for this kind, so it is refused here.
       if (v != "text" && v != "json") throw ProfileError{"takes text or json, not '" + v + "'"};
       o.plan = v;
     }},
    {"--check", Value::kNone, "",
     "installer: checks the script against its disks as a compiler would (every line and "
     "branch, labels, variables, paths, disk labels, files, sizes, CRCs); runs, asks and "
     "writes nothing; exit 1 on an error",
     [](HostOptions& o, const std::string&) { o.check = true; }},
    {"--uninstall", Value::kReadFile, "RESULT",
     "installer: undoes the installation whose --result file is RESULT (with --plan: lists it)",
     [](HostOptions& o, const std::string& v) {
       std::error_code ec;
       o.uninstall = std::filesystem::absolute(v, ec).string();
     }},
    {"--timeout", Value::kText, "SECONDS",
     "ends a run after so long, the programs it started included, as when the key script "
     "is used up (exit 124)",
     [](HostOptions& o, const std::string& v) { o.front_end.timeout_seconds = seconds(v); }},
    {"--allow-host-programs", Value::kNone, "",
     "lets scripts run host programs found on the drives and the host shell (by default "
     "only this system's own programs and COMMAND.COM's internal commands run)",
     [](HostOptions& o, const std::string&) { o.allow_host_programs = true; }},
    {"--help", Value::kNone, "", "shows this help",
     [](HostOptions& o, const std::string&) { o.help = true; }},
    {"--version", Value::kNone, "", "prints the version of diskset",
     [](HostOptions& o, const std::string&) { o.version = true; }},
};

// The host options that do something for some programs only; every other
// option is for all of them. The small tools wait for no key and draw no
// screen, and only the installer has a plan.
struct OptionScope {
  std::string_view name;
  unsigned programs;
};
// The names must be spelled as in kHostOptions, since they are matched by text; an option without
// a row here is accepted for every program.
const OptionScope kOptionScopes[] = {
    {"--port-trace", kInstaller | kCardset},
    {"--keys", kInstaller},
    {"--keys-text", kInstaller},
    {"--screens", kInstaller},
    {"--screenshot", kInstaller},
    {"--record", kInstaller},
    {"--plan", kInstaller},
    {"--check", kInstaller},
    {"--allow-host-programs", kInstaller},
    {"--uninstall", kInstaller},
};

// Tests the program's bit against the option's set: --port-trace holds 1 | 2 = 3, so cardset (2)
// may use it and winprobe (4) may not. The default ProgramHelp has all the bits set and so passes
// every option.
bool is_for(const HostOption& option, const ProgramHelp& program) {
  for (const auto& scope : kOptionScopes) {
    if (scope.name == option.name) return (scope.programs & program.program) != 0;
  }
  return true;
}

// Names match exactly, with no abbreviations. The pointer leads into the constant table, so it
// stays valid for the whole run.
const HostOption* find_option(std::string_view name) {
  for (const auto& option : kHostOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

[[noreturn]] void bad_value(const HostOption& option, const std::string& value,
                            const std::string& why) {
  throw ProfileError{std::string(option.name) + " '" + value + "': " + why};
}

void check_read_file(const HostOption& option, const std::string& value) {
  struct stat st {};
  // Reads errno when it is called, so it must follow the failing call with nothing in between that
  // could change errno.
  const auto unreadable = [&] {
    bad_value(option, value, std::string("cannot be read (") + std::strerror(errno) + ")");
  };
  if (::stat(value.c_str(), &st) != 0) unreadable();
  if (S_ISDIR(st.st_mode)) bad_value(option, value, "is a folder, not a file");
  if (::access(value.c_str(), R_OK) != 0) unreadable();
}

// A file that is there must be writable; one that is not must be makeable
// (it is made and removed again, so a run that fails leaves nothing).
void check_write_file(const HostOption& option, const std::string& value) {
  const auto unwritable = [&] {
    bad_value(option, value, std::string("cannot be written (") + std::strerror(errno) + ")");
  };
  struct stat st {};
  if (::stat(value.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) bad_value(option, value, "is a folder, not a file");
    // Tested without opening the file, so an existing file keeps its contents even if a later
    // option is refused.
    if (::access(value.c_str(), W_OK) != 0) unwritable();
    return;
  }
  // O_EXCL makes the open fail if the name has come into being since the stat, so the unlink below
  // removes a file made here and not somebody else's. A link that leads nowhere is refused too:
  // stat finds nothing, but the name is taken.
  const int fd = ::open(value.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) unwritable();
  ::close(fd);
  ::unlink(value.c_str());
}

void check_value(const HostOption& option, const std::string& value) {
  // Comes before the file checks, so they do not see an empty path. For kText this is the whole
  // check here; the rest is up to the setter.
  if (value.empty() && option.value != Value::kMaybeEmpty) {
    throw ProfileError{std::string(option.name) + ": the " + std::string(option.value_name) +
                       " is missing"};
  }
  if (option.value == Value::kReadFile) check_read_file(option, value);
  if (option.value == Value::kWriteFile) check_write_file(option, value);
}

// Takes one host option starting at args[i]; gives how many arguments it used.
std::size_t take_option(HostOptions& options, const std::vector<std::string>& args, std::size_t i,
                        const ProgramHelp& program) {
  const std::string& arg = args[i];
  // The first "=" splits name from value, so "--drive=C=/dos" gives the name --drive and the value
  // "C=/dos". Without one, substr takes the whole argument as the name.
  const auto eq = arg.find('=');
  const std::string name = arg.substr(0, eq);
  const HostOption* option = find_option(name);
  if (option == nullptr) throw ProfileError{"unknown host option '" + name + "'"};
  if (!is_for(*option, program)) {
    throw ProfileError{name + " is not an option of " + std::string(program.name) + " (see " +
                       std::string(program.name) + " --help)"};
  }
  if (option->value == Value::kNone) {
    if (eq != std::string::npos) throw ProfileError{name + " takes no value"};
    option->set(options, "");
    return 1;
  }
  if (option->value == Value::kOptional) {
    try {
      option->set(options, eq == std::string::npos ? "text" : arg.substr(eq + 1));
    } catch (const ProfileError& e) {
      throw ProfileError{name + " " + e.message};
    }
    return 1;
  }
  std::size_t used = 1;
  std::string value;
  if (eq != std::string::npos) {
    // The joined form takes whatever follows, so it is the way to give a value that itself starts
    // with "--".
    value = arg.substr(eq + 1);
  } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
    value = args[i + 1];
    // Tells the caller to step over the value as well; otherwise it would be read again as a DOS
    // argument.
    used = 2;
  } else {
    throw ProfileError{name + " needs a value: " + name + " " + std::string(option->value_name)};
  }
  // Must come before the setter, which may rely on it: the --result setter looks at the folder
  // alone and leaves the file itself to this check.
  check_value(*option, value);
  try {
    option->set(options, value);
  } catch (const ProfileError& e) {
    throw ProfileError{name + " " + e.message};
  }
  return used;
}

// One option of --help: its name and value, then what it does, folded to
// 80 columns in a column of its own.
std::string with_help(std::string head, std::string_view help) {
  constexpr std::size_t kColumn = 30, kWidth = 79;
  // At least two blanks must part the head from its help. "  --machine FILE" has 16 characters and
  // gets 14 blanks; a head longer than 28 stands on a line of its own, with the help starting
  // below it.
  head = head.size() + 2 > kColumn ? head + "\n" + std::string(kColumn, ' ')
                                   : head + std::string(kColumn - head.size(), ' ');
  std::size_t line = kColumn;
  for (std::size_t at = 0; at < help.size();) {
    std::size_t end = help.find(' ', at);
    if (end == std::string_view::npos) end = help.size();
    const std::string_view word = help.substr(at, end - at);
    // The 1 is the blank before the word: at column 72 a word of 6 letters still fits (79), one of
    // 7 moves down. The first word of a line is placed untested, so an overlong word sticks out
    // rather than leaving an empty line above it.
    if (line > kColumn && line + 1 + word.size() > kWidth) {
      head += "\n" + std::string(kColumn, ' ');
      line = kColumn;
    }
    if (line > kColumn) {
      head += ' ';
      ++line;
    }
    head += word;
    line += word.size();
    at = end + 1;
  }
  return head + "\n";
}

}  // namespace

HostOptions parse_host_options(const std::vector<std::string>& args, const ProgramHelp& program) {
  HostOptions options;
  // The loop has no step of its own, because an option may use one argument or two.
  for (std::size_t i = 0; i < args.size();) {
    if (args[i] == "--") {
      // The "--" itself is dropped, and what follows is passed on untouched, even if it looks like
      // a host option.
      options.dos_args.insert(options.dos_args.end(), args.begin() + i + 1, args.end());
      break;
    }
    if (args[i].rfind("--", 0) == 0) {
      i += take_option(options, args, i, program);
    } else {
      options.dos_args.push_back(args[i++]);
    }
  }
  // Tested after the loop, so the order of the two options does not matter. An empty plan means
  // --plan was not given, as its setter stores no empty value.
  if (options.check && !options.plan.empty()) {
    throw ProfileError{"--check and --plan cannot be used together"};
  }
  return options;
}

std::string host_options_help(const ProgramHelp& program) {
  std::string text = program.usage.empty()
                         ? "Usage: " + std::string(program.name) + " [host options] [DOS arguments]\n"
                         : std::string(program.usage);
  text += "\n";
  text += "Host options (they start with \"--\" and may stand anywhere; each takes one\n"
          "value: repeat an option for more; \"--\" ends them, and every other argument\n"
          "reaches the DOS program, in order):\n";
  for (const auto& option : kHostOptions) {
    // The same test the parser makes, so the help does not offer an option that the program would
    // refuse.
    if (!is_for(option, program)) continue;
    std::string head = std::string("  ").append(option.name);
    if (!option.value_name.empty()) head.append(" ").append(option.value_name);
    text += with_help(head, option.help);
  }
  return text;
}

std::string version_line(std::string_view program) {
  return std::string(program) + " (diskset) " + std::string(build_info::kVersion) + "\n";
}

}  // namespace vm

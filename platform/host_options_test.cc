/*
 * Exercises parse_host_options, host_options_help and version_line on argument lists alone; no
 * machine is started. Most tests are tables: a loop feeds each row to the parser and compares
 * either the fields it fills or the text of the ProfileError it throws. Since the parser checks
 * the files an option names, the rows point at real folders and files made under a TempDir for
 * that test. A new option usually means a row in the value or error tables and its name in the
 * per-program lists of the last test.
 */
#include "platform/host_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using Args = std::vector<std::string>;

// Reduces a drive to its letter and the last component of each of its folders, so that
// expectations do not depend on where the TempDir lies: A with the folders x and y gives "A|x|y".
std::string folders(const vm::DriveSpec& d) {
  std::string text(1, d.letter);
  for (const auto& m : d.media) text += "|" + fs::path(m).filename().string();
  return text;
}

// Host options stand anywhere, take one value each (as the next argument or
// after "="), and everything else reaches the DOS program in order; "--"
// ends them wherever it stands.
TEST(HostOptions, OneValueEachAnywhereTheRestInOrder) {
  TempDir tmp;
  const std::string x = tmp.dir("x").string(), y = tmp.dir("y").string();
  struct Case {
    Args args;
    Args dos;
    std::vector<std::string> drives;
  };
  // In the third row "D=" + y follows a complete --drive=..., so it is a DOS argument and not a
  // second folder. In the sixth only the first "--" is consumed: the --drive after it is plain
  // text, the closing "--" is passed on, and no drive results.
  const Case cases[] = {
      {{"--drive", "C=" + x, "MONO"}, {"MONO"}, {"C|x"}},
      {{"--drive", "C=" + x, "C:\\OLDAPP", "*.*"}, {"C:\\OLDAPP", "*.*"}, {"C|x"}},
      {{"--drive=C=" + x, "D=" + y}, {"D=" + y}, {"C|x"}},
      {{"-v", "--drive", "C=" + x, "--drive", "D=" + y, "/BW"}, {"-v", "/BW"}, {"C|x", "D|y"}},
      {{"--floppy", "A=" + x + "," + y, "3", "220"}, {"3", "220"}, {"A|x|y"}},
      {{"A", "--", "--drive", "C=" + x, "--"}, {"A", "--drive", "C=" + x, "--"}, {}},
      {{"--floppy=A=" + x, "--", "-v"}, {"-v"}, {"A|x"}},
  };
  for (const auto& c : cases) {
    // front() needs at least one argument in the row, so an empty command line cannot be a case
    // here.
    SCOPED_TRACE(c.args.front());
    const vm::HostOptions o = vm::parse_host_options(c.args);
    EXPECT_EQ(o.dos_args, c.dos);
    std::vector<std::string> drives;
    for (const auto& d : o.drives) drives.push_back(folders(d));
    EXPECT_EQ(drives, c.drives);
  }
}

TEST(HostOptions, FrontEndOptionsAndFlags) {
  TempDir tmp;
  // The keys file has to exist before the parse, because a missing one is refused; the screens,
  // log and result files need only a folder they can be written in.
  const std::string keys = tmp.file("k.txt", "x").string();
  // --keys-text= shows that an empty text is a legal value, unlike the empty --start= refused
  // further down. --help stands in the middle on purpose: the options after it must still be
  // parsed.
  const vm::HostOptions o = vm::parse_host_options(
      {"--keys", keys, "--keys-text=", "--screens", (tmp / "s.txt").string(), "--log",
       (tmp / "l.txt").string(), "--start", "A:\\SETUP\\INSTALL.EXE", "--help", "--timeout", "1.5",
       "--result", (tmp / "r.json").string()});
  EXPECT_EQ(o.result_file, (tmp / "r.json").string());
  EXPECT_EQ(o.front_end.keys_file, keys);
  EXPECT_EQ(o.front_end.keys_text, "");
  EXPECT_TRUE(o.front_end.keys_given);
  EXPECT_EQ(o.front_end.screens_file, (tmp / "s.txt").string());
  EXPECT_EQ(o.front_end.log_file, (tmp / "l.txt").string());
  EXPECT_EQ(o.start, "A:\\SETUP\\INSTALL.EXE");
  EXPECT_TRUE(o.help);
  // 1.5 has an exact binary form, so comparing for equality is sound; a value such as 0.1 might
  // not be.
  EXPECT_EQ(o.front_end.timeout_seconds, 1.5);
  EXPECT_TRUE(o.dos_args.empty());
  EXPECT_FALSE(fs::exists(tmp / "s.txt"));  // checked, not left behind
  EXPECT_NE(vm::host_options_help({"treedel", vm::kTreedel, ""}).find("--floppy L=DIR1,DIR2,...[,rw]"),
            std::string::npos);
}

// --plan is a flag that may carry "=json"; it never takes the next argument.
TEST(HostOptions, PlanTakesItsFormAfterEquals) {
  EXPECT_EQ(vm::parse_host_options({}).plan, "");
  const vm::HostOptions text = vm::parse_host_options({"--plan", "MONO"});
  EXPECT_EQ(text.plan, "text");
  EXPECT_EQ(text.dos_args, Args{"MONO"});
  EXPECT_EQ(vm::parse_host_options({"--plan=json"}).plan, "json");
  EXPECT_EQ(vm::parse_host_options({"--plan=text"}).plan, "text");
  EXPECT_NE(vm::host_options_help({"diskset-install", vm::kInstaller, ""}).find("--plan [=json]"),
            std::string::npos);
}

// A bad option or value is refused before anything runs, naming the option.
TEST(HostOptions, BadOptionsAndValuesAreNamed) {
  TempDir tmp;
  const std::string dir = tmp.dir("d").string();
  // Mode 0500 lets the owner enter the folder but create nothing in it, which makes writing s.txt
  // or r.json there fail.
  const std::string locked = tmp.dir("locked").string();
  ::chmod(locked.c_str(), 0500);
  // Mode 0200 leaves the file writable but not readable, so it exists and still fails as a keys
  // file.
  const std::string unreadable = tmp.file("secret.txt", "x").string();
  ::chmod(unreadable.c_str(), 0200);
  // Root passes over permission bits, so the three "Permission denied" rows would be accepted and
  // are added only for other users.
  const bool root = ::geteuid() == 0;
  struct Case {
    Args args;
    // A fragment that the error must contain, since many full messages hold the temporary path.
    std::string message;
  };
  // In the third row --log does not swallow the --drive that follows, yet "-5" is taken as the
  // value of --timeout and refused for its range. "10s" guards against reading only the leading
  // digits, and "nan" against a range test that a NaN slips through.
  std::vector<Case> cases = {
      {{"--bogus"}, "unknown host option '--bogus'"},
      {{"--drive"}, "--drive needs a value"},
      {{"--log", "--drive", "C=" + dir}, "--log needs a value"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--drive", "Q"}, "--drive 'Q': expected a drive letter"},
      {{"--machine", ""}, "--machine: the FILE is missing"},
      {{"--machine", dir}, "is a folder, not a file"},
      {{"--keys", dir}, "is a folder, not a file"},
      {{"--keys", (tmp / "none.txt").string()}, "No such file or directory"},
      {{"--log", dir}, "is a folder, not a file"},
      {{"--log", (tmp / "no/such/log.txt").string()}, "log.txt': cannot be written"},
      {{"--result", dir}, "--result '" + dir + "': is a folder, not a file"},
      {{"--result", (tmp / "no/such/r.json").string()}, "r.json': cannot be written"},
      {{"--port-trace", (tmp / "no/such/trace.txt").string()}, "No such file or directory"},
      {{"--start="}, "--start: the DOSPATH is missing"},
      {{"--plan=xml"}, "--plan takes text or json, not 'xml'"},
      {{"--timeout", "0"}, "--timeout '0': a number of seconds above 0 is wanted"},
      {{"--timeout", "-5"}, "--timeout '-5': a number of seconds above 0 is wanted"},
      {{"--timeout", "10s"}, "--timeout '10s': a number of seconds above 0 is wanted"},
      {{"--timeout", "nan"}, "a number of seconds above 0 is wanted"},
  };
  if (!root) {
    cases.push_back({{"--screens", locked + "/s.txt"}, "Permission denied"});
    cases.push_back({{"--keys", unreadable}, "Permission denied"});
    cases.push_back({{"--result", locked + "/r.json"}, "Permission denied"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    try {
      vm::parse_host_options(c.args);
      // Reached only when nothing was thrown; it records the failure and lets the remaining rows
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const vm::ProfileError& e) {
      EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    }
  }
  ::chmod(locked.c_str(), 0700);
}

// Each program's help shows its own usage and the host options it takes,
// and it refuses the others (the small tools draw no screen, read no keys
// and have no plan); every program takes --version.
TEST(HostOptions, EachProgramTakesTheOptionsThatApplyToIt) {
  struct Case {
    vm::ProgramHelp program;
    // Names in taken are looked up in the help only; those in refused must be absent from it and
    // also be rejected by the parser.
    std::vector<std::string> taken, refused;
  };
  const std::vector<std::string> screen = {"--keys",   "--keys-text", "--screens",
                                           "--screenshot", "--record", "--plan"};
  const std::vector<std::string> every = {"--machine", "--drive", "--floppy", "--start",
                                          "--log",     "--result", "--timeout", "--help",
                                          "--version"};
  // The first list is taken by value, so appending leaves the shared lists as they were for the
  // next row.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Each row splits the same 16 names between taken and refused, 10 and 6 for cardset, so a new
  // option belongs in one of the two for every program.
  const std::vector<Case> cases = {
      {{"diskset-install", vm::kInstaller, "Usage: diskset-install [-v]\n"},
       with(with(every, screen), {"--port-trace"}), {}},
      {{"cardset", vm::kCardset, "Usage: cardset number [value]\n"},
       with(every, {"--port-trace"}), screen},
      {{"winprobe", vm::kWinprobe, "Usage: winprobe [1]\n"}, every,
       with(screen, {"--port-trace"})},
      {{"treedel", vm::kTreedel, "Usage: treedel DIR PATTERN\n"}, every,
       with(screen, {"--port-trace"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program.name));
    const std::string help = vm::host_options_help(c.program);
    // rfind with position 0 can match only at the start, so this asks that the help begins with
    // the usage.
    EXPECT_EQ(help.rfind(std::string(c.program.usage), 0), 0u) << help;
    for (const auto& name : c.taken) {
      // The spaces around the name make it match whole: without the last one, "--screens" would
      // also be found in "--screenshot".
      EXPECT_NE(help.find("  " + name + " "), std::string::npos) << name;
    }
    for (const auto& name : c.refused) {
      EXPECT_EQ(help.find("  " + name + " "), std::string::npos) << name;
      try {
        // The others get "=x" so that a missing value cannot be the complaint; the refusal has to
        // come before the value is looked at.
        vm::parse_host_options({name == "--plan" ? name : name + "=x"}, c.program);
        ADD_FAILURE() << name << " accepted";
      } catch (const vm::ProfileError& e) {
        // Compared whole, unlike the fragments above, as no path occurs in it.
        EXPECT_EQ(e.message, name + " is not an option of " + std::string(c.program.name) +
                                 " (see " + std::string(c.program.name) + " --help)");
      }
    }
    EXPECT_TRUE(vm::parse_host_options({"--version"}, c.program).version);
  }
  // Only the start is fixed, so a new package version does not break the test.
  EXPECT_EQ(vm::version_line("cardset").rfind("cardset (diskset) ", 0), 0u);
}

}  // namespace

#include "platform/runtime.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/dos.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::slurp;
using testing_support::TempDir;

using testing_support::bin_dir;

// GoogleTest builds a new fixture object for each test, so the folders are there before SetUp
// names them in the profile, and no test starts with another's files.
class RuntimeTest : public ::testing::Test {
 protected:
  // Drive A gets two disks so that a test can swap them. C:\BIN stands before C:\DOS in PATH,
  // which the program lookup test depends on. The folder of our own programs is a field of the
  // machine, so it is set once the machine has been booted.
  void SetUp() override {
    vm::Profile p;
    p.drives = {
        testing_support::removable_drive('A', {disk1_.path().string(), disk2_.path().string()}),
        testing_support::fixed_drive('C', c_.path())};
    p.environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\BIN;C:\\DOS"};
    vm::boot(p);
    vm::machine().host_bin_dir = bin_dir();
  }
  // Puts a shell script on a drive as a host program. The parent folder is made first because
  // ofstream does not make folders. The stream is a temporary, closed at the end of its statement,
  // so the script is complete and no longer open for writing when a test runs it.
  void executable(const fs::path& p, const std::string& script) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << script;
    fs::permissions(p, fs::perms::owner_all);
  }
  TempDir c_, disk1_, disk2_;
};

TEST_F(RuntimeTest, TextStreamsConvertLineEndsAndStopAtCtrlZ) {
  // The literal is split after \x1A because a hex escape takes in as many hex digits as follow,
  // and the "a" and "f" of "after" are such digits.
  c_.file("IN.TXT", std::string("one\r\ntwo\rthree\n\x1A"
                                "after"));
  auto in = rt::Stream::open("IN.TXT", "r");
  ASSERT_TRUE(in);
  // CR LF becomes a newline, a CR alone stays in its line, and Ctrl-Z ends the input, so "after"
  // is not read.
  std::string line, all;
  while (in->gets(line, 80)) all += "[" + line + "]";
  EXPECT_EQ(all, "[one\n][two\rthree\n]");
  EXPECT_TRUE(in->eof());
  auto bin = rt::Stream::open("IN.TXT", "rb");
  std::vector<std::uint8_t> raw(64);
  raw.resize(bin->read(raw));
  // Binary mode changes nothing and reads past Ctrl-Z: 5 bytes for the first line, 10 for the
  // second, 1 for Ctrl-Z and 5 for "after".
  EXPECT_EQ(raw.size(), 21u);

  auto out = rt::Stream::open("OUT.TXT", "w");
  out->printf("%s=%d\n", "x", 42);
  out->puts("end\n");
  EXPECT_EQ(out->close(), 0);
  EXPECT_EQ(slurp(c_ / "OUT.TXT"), "x=42\r\nend\r\n");
  auto app = rt::Stream::open("OUT.TXT", "a");
  app->puts("more");
  // Destroying the stream has to write out what it holds, since the file is read back next without
  // a close().
  app.reset();
  EXPECT_EQ(slurp(c_ / "OUT.TXT"), "x=42\r\nend\r\nmore");
  EXPECT_FALSE(rt::Stream::open("MISSING.TXT", "r"));
}

// The limit counts the terminating zero, as in C's fgets: 4 gives three characters. The pushed
// back X does not alter the file; once it and then "d" are read, the position is 4.
TEST_F(RuntimeTest, GetsKeepsToItsLimitAndUngetc) {
  c_.file("L.TXT", "abcdefgh\n");
  auto in = rt::Stream::open("L.TXT", "rt");
  std::string line;
  ASSERT_TRUE(in->gets(line, 4));
  EXPECT_EQ(line, "abc");
  EXPECT_EQ(in->ungetc('X'), 'X');
  EXPECT_EQ(in->getc(), 'X');
  EXPECT_EQ(in->getc(), 'd');
  EXPECT_EQ(in->tell(), 4);
}

// The cases run in order on the same two files: the second empties OLD.TXT, the third fails
// because NEW.TXT does not exist and kOCreat is not given, the fourth creates it, and the fifth
// fails because it now exists and kOExcl is given.
TEST_F(RuntimeTest, HandleOpenFlags) {
  c_.file("OLD.TXT", "old contents");
  struct Case {
    const char* path;
    int flags;
    int perm;
    bool ok;
    // nullptr leaves the check out, for a file that should not exist yet.
    const char* after;  // the file's contents afterwards
  };
  const Case cases[] = {
      {"OLD.TXT", rt::kORdOnly, rt::kSIRead, true, "old contents"},
      {"OLD.TXT", rt::kOWrOnly | rt::kOTrunc, rt::kSIWrite, true, ""},
      {"NEW.TXT", rt::kORdOnly, rt::kSIRead, false, nullptr},
      {"NEW.TXT", rt::kORdWr | rt::kOCreat | rt::kOTrunc | rt::kOBinary, rt::kSIWrite, true, ""},
      {"NEW.TXT", rt::kOWrOnly | rt::kOCreat | rt::kOExcl, rt::kSIWrite, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const int h = rt::open(c.path, c.flags, c.perm);
    EXPECT_EQ(h >= 0, c.ok);
    if (h >= 0) dos::close(h);
    if (c.after) {
      EXPECT_EQ(slurp(c_ / c.path), c.after);
    }
  }
  // This is the error of the last case in the table, so a case added after it would change what is
  // seen here.
  EXPECT_EQ(dos::extended_error(), dos::kFileExists);
  // Without kSIWrite in the permission the new file gets the read-only attribute, yet this first
  // open still gives a handle for writing.
  const int ro = rt::open("RO.TXT", rt::kOWrOnly | rt::kOCreat, rt::kSIRead);
  ASSERT_GE(ro, 0);
  dos::close(ro);
  EXPECT_EQ(dos::get_attr("RO.TXT").value & dos::kReadOnly, dos::kReadOnly);
  c_.file("APP.TXT", "abc");
  const int app = rt::open("APP.TXT", rt::kOWrOnly | rt::kOAppend);
  // A move of 0 from the current position (1) reports where the handle stands: at the end of
  // "abc", straight after the open.
  EXPECT_EQ(dos::seek(app, 0, 1).value, 3u);
  dos::close(app);
  EXPECT_GT(rt::farcoreleft(), 100000u);
}

// The program's own threads take none of the host's signals, and leave the
// mask of the thread that starts them as it was.
TEST_F(RuntimeTest, QuietThreadsTakeNoSignals) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  bool blocked = false;
  std::thread t = rt::quiet_thread([&] {
    sigset_t mine;
    pthread_sigmask(SIG_SETMASK, nullptr, &mine);
    blocked = sigismember(&mine, SIGINT) == 1 && sigismember(&mine, SIGTERM) == 1;
  });
  t.join();
  EXPECT_TRUE(blocked);
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
  EXPECT_GE(rt::usable_processors(), 1u);
}

// The entries hold a reference to the local string, so they must be off the list before the test
// returns; the second run adding nothing shows that they are.
TEST_F(RuntimeTest, ExitListRunsInReverseOnce) {
  std::string order;
  rt::atexit([&] { order += "1"; });
  rt::atexit([&] {
    order += "2";
    rt::exit(9);  // an exit inside the list does not stop the rest
  });
  rt::atexit([&] { order += "3"; });
  rt::run_exit_list();
  rt::run_exit_list();
  EXPECT_EQ(order, "321");
  try {
    rt::exit(7);
  } catch (const rt::ExitRequest& e) {
    EXPECT_EQ(e.code, 7);
  }
}

// Vector 0 gets a known value before take_vectors, which saves it and puts in another. Vector 24h
// is changed after that and must keep its new value, so restorezero may not simply put back the
// whole table.
TEST_F(RuntimeTest, RestoreZeroPutsBackTheVectorsTakenAtStart) {
  dos::setvect(0, 0x12345678);
  rt::take_vectors();
  EXPECT_NE(dos::getvect(0), 0x12345678u);
  dos::setvect(0x24, 0xAAAA5555);
  rt::restorezero();
  EXPECT_EQ(dos::getvect(0), 0x12345678u);
  EXPECT_EQ(dos::getvect(0x24), 0xAAAA5555u);  // not one of the runtime's
}

// Names match in either case, both when read and when replaced. An empty value removes the
// variable, and an entry without "=" is refused with -1.
TEST_F(RuntimeTest, EnvironmentIsTheDosOne) {
  EXPECT_EQ(rt::getenv("path").value_or(""), "C:\\BIN;C:\\DOS");
  EXPECT_EQ(rt::putenv("BLASTER=A220 I5"), 0);
  EXPECT_EQ(rt::getenv("BLASTER").value_or(""), "A220 I5");
  EXPECT_EQ(rt::putenv("blaster=A240"), 0);
  EXPECT_EQ(rt::getenv("BLASTER").value_or(""), "A240");
  EXPECT_EQ(rt::putenv("BLASTER="), 0);
  EXPECT_FALSE(rt::getenv("BLASTER"));
  EXPECT_EQ(rt::putenv("NOVALUE"), -1);
  EXPECT_FALSE(rt::getenv("HOME"));  // the host's own variables are not DOS's
}

// The four TOOL scripts exit with different codes, 1 to 4, so a spawn result tells which file was
// chosen. The folder counts before the extension: BIN's .EXE wins over the .COM in DOS, but also
// over the .BAT beside it.
TEST_F(RuntimeTest, ProgramLookupOrder) {
  vm::machine().allow_host_programs = true;
  executable(c_ / "BIN/TOOL.BAT", "#!/bin/sh\nexit 3\n");
  executable(c_ / "BIN/TOOL.EXE", "#!/bin/sh\nexit 2\n");
  executable(c_ / "DOS/TOOL.COM", "#!/bin/sh\nexit 1\n");
  // Has the extension of a program but is not made executable here, so the lookup has to pass it
  // over.
  c_.file("BIN/DATA.EXE", "not a host program");
  auto loc = rt::find_program("tool");
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->dos_path, "C:\\BIN\\TOOL.EXE");  // .COM first, but PATH order first
  executable(c_ / "TOOL.BAT", "#!/bin/sh\nexit 4\n");
  EXPECT_EQ(rt::find_program("TOOL")->dos_path, "TOOL.BAT");  // current folder first
  // A given extension is kept to: the TOOL.BAT in the current folder and the two files in BIN do
  // not match.
  EXPECT_EQ(rt::find_program("TOOL.COM")->dos_path, "C:\\DOS\\TOOL.COM");
  EXPECT_FALSE(rt::find_program("DATA"));
  EXPECT_FALSE(rt::find_program("C:\\DOS\\NOTHERE"));
  EXPECT_EQ(rt::spawnvp(rt::P_WAIT, "tool", {"tool"}), 4);
  EXPECT_EQ(rt::spawnl(rt::P_WAIT, "C:\\BIN\\TOOL.EXE", {"x"}), 2);
  EXPECT_EQ(rt::spawnl(rt::P_WAIT, "TOOL.COM", {"x"}), -1);  // no PATH search
  EXPECT_EQ(rt::spawnvp(rt::P_WAIT, "NOSUCH", {"NOSUCH"}), -1);
}

TEST_F(RuntimeTest, SystemRunsProgramsOrTheHostShell) {
  vm::machine().allow_host_programs = true;
  // The script writes to a relative path, so finding seen.txt in the root of C shows that a
  // program starts in the host folder of the current DOS directory. Its exit code is the number of
  // its arguments.
  executable(c_ / "BIN/ARGS.EXE", "#!/bin/sh\necho \"$@\" > seen.txt\nexit $#\n");
  EXPECT_EQ(rt::system("ARGS one two three"), 3);
  EXPECT_EQ(slurp(c_ / "seen.txt"), "one two three\n");
  // No program of this name is on the drives, so the host shell takes the command and its exit
  // code comes back.
  EXPECT_EQ(rt::system("exit 5"), 5);
  EXPECT_EQ(rt::system(""), 0);
  EXPECT_EQ(rt::system("MD C:\\MADE"), 0);  // internal commands come first
  EXPECT_TRUE(fs::is_directory(c_ / "MADE"));
}

// Without --allow-host-programs nothing of the host runs: not a host
// program found on a drive, not the host shell. Our own programs do, also
// under the name of a DOS program file on a drive.
TEST_F(RuntimeTest, HostProgramsRunOnlyWhenAllowed) {
  // Lies beside the folder of drive C and carries its unique name, so its absence later shows that
  // neither the script nor the shell command ran.
  const fs::path outside = c_.path().parent_path() / (c_.path().filename().string() + "-outside");
  executable(c_ / "BIN/EVIL.EXE", "#!/bin/sh\ntouch '" + outside.string() + "'\nexit 9\n");
  // The contents cannot run on the host; the name alone leads to our own winprobe.
  c_.file("BIN/WINPROBE.EXE", "MZ a DOS program");
  EXPECT_FALSE(rt::find_program("EVIL"));
  EXPECT_EQ(rt::spawnvp(rt::P_WAIT, "EVIL", {"EVIL"}), -1);
  EXPECT_EQ(rt::spawnl(rt::P_WAIT, "C:\\BIN\\EVIL.EXE", {"x"}), -1);
  EXPECT_EQ(rt::system("EVIL"), 1);  // "Bad command or file name"
  EXPECT_EQ(rt::system("touch ../x; touch '" + outside.string() + "'"), 1);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(c_.path().parent_path() / "x"));
  // Comes after the checks that need no helper, so those have run even when the rest is skipped.
  if (!fs::exists(bin_dir() / "winprobe")) GTEST_SKIP() << "winprobe not built";
  const auto probe = rt::find_program("WINPROBE");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->kind, rt::ProgramLocation::kOwnProgram);
  EXPECT_EQ(probe->dos_path, "C:\\BIN\\WINPROBE.EXE");
  EXPECT_EQ(rt::spawnvp(rt::P_WAIT, "WINPROBE", {"WINPROBE"}), 0);
}

// Each program started inside another counts one deeper; past the limit
// none starts, as none fits in the memory the others took: a script that
// runs INSTALL inside itself cannot fill the host with processes.
TEST_F(RuntimeTest, ProgramsNestOnlySoDeep) {
  vm::machine().allow_host_programs = true;
  executable(c_ / "BIN/DEPTH.EXE", "#!/bin/sh\necho $DISKSET_NESTING > depth.txt\n");
  const char* before = std::getenv(rt::kNestingVariable);
  ASSERT_EQ(before, nullptr);
  EXPECT_EQ(rt::system("DEPTH"), 0);
  EXPECT_EQ(slurp(c_ / "depth.txt"), "1\n");
  ::setenv(rt::kNestingVariable, std::to_string(rt::kMaxNesting - 1).c_str(), 1);
  EXPECT_EQ(rt::spawnvp(rt::P_WAIT, "DEPTH", {"DEPTH"}), 0);
  EXPECT_EQ(slurp(c_ / "depth.txt"), std::to_string(rt::kMaxNesting) + "\n");
  ::setenv(rt::kNestingVariable, std::to_string(rt::kMaxNesting).c_str(), 1);
  fs::remove(c_ / "depth.txt");
  EXPECT_EQ(rt::spawnvp(rt::P_WAIT, "DEPTH", {"DEPTH"}), -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rt::system("DEPTH"), 1);
  EXPECT_EQ(rt::system("touch depth.txt"), 1);  // the host shell
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Program too big to fit in memory\nProgram too big to fit in memory\n");
  EXPECT_FALSE(fs::exists(c_ / "depth.txt"));
  ::unsetenv(rt::kNestingVariable);
}

// What a script sets in the DOS environment never becomes a host variable
// that steers the host loader or our own programs (whether they may run
// host programs, which state they load). Our programs get the DOS
// environment in the machine's state; a host program the user allowed gets
// it as host variables, but ours come from this run alone.
TEST_F(RuntimeTest, ScriptVariablesDoNotSteerTheHost) {
  // Our own program is here a script that writes out its host environment; the DOS name WINPROBE
  // is found as the lower-case file in this folder.
  TempDir own;
  executable(own / "winprobe", "#!/bin/sh\nenv > env.txt\n");
  vm::machine().host_bin_dir = own.path();
  executable(c_ / "BIN/ENV.BAT", "#!/bin/sh\nenv > env.txt\n");
  for (const char* entry :
       {"LD_PRELOAD=/nonexistent/evil.so", "DISKSET_ALLOW_HOST_PROGRAMS=1",
        "DISKSET_STATE=/tmp/evil", "DISKSET_PROGRAM=C:\\EVIL.EXE", "DISKSET_BIN=/tmp/evil",
        "GREETING=hi"}) {
    ASSERT_EQ(rt::putenv(entry), 0);
  }
  struct Case {
    const char* program;
    bool allow;
    // Both lists hold beginnings of lines in the environment dump, so a bare name with "=" stands
    // for the variable with whatever value.
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {"WINPROBE",
       false,
       {"DISKSET_STATE=/tmp/diskset-state-"},
       {"LD_PRELOAD=", "DISKSET_ALLOW_HOST_PROGRAMS=", "DISKSET_PROGRAM=", "GREETING=",
        "DISKSET_STATE=/tmp/evil", "DISKSET_BIN=/tmp/evil"}},
      {"ENV",
       true,
       {"GREETING=hi", "DISKSET_PROGRAM=C:\\BIN\\ENV.BAT", "DISKSET_ALLOW_HOST_PROGRAMS=1",
        "DISKSET_STATE=/tmp/diskset-state-"},
       {"DISKSET_STATE=/tmp/evil", "DISKSET_BIN=/tmp/evil", "DISKSET_PROGRAM=C:\\EVIL.EXE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    vm::machine().allow_host_programs = c.allow;
    // Both programs write the same file, so without this the second case could pass on what the
    // first one left.
    fs::remove(c_ / "env.txt");
    ASSERT_EQ(rt::spawnvp(rt::P_WAIT, c.program, {c.program}), 0);
    // The newline put in front lets the first variable be found like the others, and the search
    // matches at the start of a line, not inside another value.
    const std::string env = "\n" + slurp(c_ / "env.txt");
    for (const auto& v : c.present) EXPECT_NE(env.find("\n" + v), std::string::npos) << v << env;
    for (const auto& v : c.absent) EXPECT_EQ(env.find("\n" + v), std::string::npos) << v << env;
  }
}

// A command tail reaches the program as words, split as a DOS C runtime
// splits it, whichever way the program was started.
TEST_F(RuntimeTest, CommandTailsAreSplitIntoWords) {
  vm::machine().allow_host_programs = true;
  // Brackets show where a word begins and ends, so "two words" as one word differs from two, and
  // an empty word is still seen.
  executable(c_ / "BIN/ARGS.EXE",
             "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > seen.txt\nexit $#\n");
  const std::string expected = "[one]\n[two words]\n[x]\n";
  EXPECT_EQ(rt::system("ARGS one \"two words\"\tx"), 3);
  EXPECT_EQ(slurp(c_ / "seen.txt"), expected);
  EXPECT_EQ(rt::spawnl(rt::P_WAIT, "C:\\BIN\\ARGS.EXE", {"ARGS", "one \"two words\" x"}), 3);
  EXPECT_EQ(slurp(c_ / "seen.txt"), expected);
  // The arguments are joined with blanks before they are split, so a quoted word may begin in one
  // argument and end in the next.
  EXPECT_EQ(rt::spawnvp(rt::P_WAIT, "ARGS", {"ARGS", "one", "\"two", "words\"", "x"}), 3);
  EXPECT_EQ(slurp(c_ / "seen.txt"), expected);
  // A quoted nothing is a word, blanks alone are not: one argument arrives.
  EXPECT_EQ(rt::spawnvp(rt::P_WAIT, "ARGS", {"ARGS", "\"\"", "  "}), 1);
  EXPECT_EQ(slurp(c_ / "seen.txt"), "[]\n");
}

// A child the program waits for (spawn) and one that replaces it (exec)
// both see the drives, disks, directories and environment as they stand.
TEST_F(RuntimeTest, ChildSeesTheSameMachine) {
  vm::machine().allow_host_programs = true;
  const fs::path probe = bin_dir() / "vmprobe";
  if (!fs::exists(probe)) GTEST_SKIP() << "vmprobe not built";
  fs::create_directories(c_ / "TOOLS");
  fs::copy_file(probe, c_ / "TOOLS/VMPROBE.EXE");
  disk2_.file("DISK2.ID");
  c_.dir("WORK/SUB");
  ASSERT_EQ(dos::chdir("\\WORK\\SUB"), 0);
  // Puts in the second disk, so the child lists DISK2.ID only if the swap is passed on to it.
  ASSERT_TRUE(vm::swap_medium('A'));
  ASSERT_EQ(rt::putenv("BLASTER=A220"), 0);
  auto args = [](const char* out) {
    return std::vector<std::string>{"VMPROBE", "to",  out,       "cwd",  "dir",
                                    "A:\\*.*", "env", "BLASTER", "exit", "7"};
  };
  // One line for the current directory, one for the listing of A: and one for the variable, in the
  // order of the commands in args.
  const std::string expected = "C:\\WORK\\SUB\r\nDISK2.ID\r\nA220\r\n";
  EXPECT_EQ(rt::spawnl(rt::P_WAIT, "C:\\TOOLS\\VMPROBE.EXE", args("C:\\SPAWN.TXT")), 7);
  EXPECT_EQ(slurp(c_ / "SPAWN.TXT"), expected);

  // State files of this machine (they name its folders) in the temporary folder.
  const auto states = [this] {
    // Counts just the state files that name this test's folder for C, so those of other runs at
    // the same time do no harm.
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
      if (e.path().filename().string().rfind("diskset-state-", 0) == 0) {
        n += slurp(e.path()).find(c_.path().string()) != std::string::npos;
      }
    }
    return n;
  };
  // A successful exec replaces the process, so it is done in a forked child and the test itself
  // lives on to check the result.
  const pid_t pid = fork();
  if (pid == 0) {
    rt::execvp("C:\\TOOLS\\VMPROBE.EXE", args("C:\\EXEC.TXT"));
    // Reached if execvp returns. _exit leaves out the exit handlers and destructors the child has
    // copied from the test process.
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(slurp(c_ / "EXEC.TXT"), expected);
  EXPECT_EQ(states(), 0u);  // nothing is left behind for the state
}

TEST(HostMain, BadOptionsAndProfilesExitWith2) {
  const fs::path probe = bin_dir() / "vmprobe";
  if (!fs::exists(probe)) GTEST_SKIP() << "vmprobe not built";
  TempDir tmp;
  tmp.file("bad.toml", "[cpu]\ntype = \"fast\"\n");
  struct Case {
    std::string args;
    int code;
    std::string message;
  };
  // The last three cases show that host options may stand among the program's own words, as "exit
  // 5" is still understood around --drive, and that "--" ends them, so the later --drive is left
  // to the program.
  const Case cases[] = {
      {"--bogus", 2, "unknown host option '--bogus'"},
      {"--machine " + (tmp / "bad.toml").string(), 2, "bad.toml:2: field 'cpu.type'"},
      {"--machine " + (tmp / "none.toml").string(), 2, "none.toml': cannot be read"},
      {"--drive C=" + (tmp / "nodir").string(), 2, "is not a folder"},
      {"--drive Q", 2, "expected a drive letter"},
      {"--drive C=" + tmp.path().string() + " -v MONO exit 4", 4, ""},
      {"exit --drive C=" + tmp.path().string() + " 5", 5, ""},
      {"-- exit 6 --drive", 6, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // A state in the environment is dropped, so the probe starts from the options given here and
    // not from another machine's state.
    const std::string cmd = "env -u DISKSET_STATE " + probe.string() + " " + c.args + " 2>" +
                            (tmp / "err.txt").string();
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    // An empty message is found at position 0, so the cases that succeed pass this check.
    EXPECT_NE(slurp(tmp / "err.txt").find(c.message), std::string::npos) << slurp(tmp / "err.txt");
  }
}

// --log copies DOS standard output and error from the start, also for a
// program that never sets up the screen.
TEST(HostMain, LogCopiesStandardOutputFromTheStart) {
  const fs::path probe = bin_dir() / "vmprobe";
  if (!fs::exists(probe)) GTEST_SKIP() << "vmprobe not built";
  TempDir tmp;
  // Standard output is thrown away, so the text can be checked in the log alone, and the option
  // again follows the program's words.
  const std::string cmd = "env -u DISKSET_STATE " + probe.string() + " env PATH --log " +
                          (tmp / "log.txt").string() + " >/dev/null";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(tmp / "log.txt"), "C:\\DOS\r\n");
}

}  // namespace

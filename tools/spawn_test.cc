// The three tools as an installation script runs them: children of a
// booted machine, found by the program lookup beside the running program,
// seeing the parent's drives, current directory, profile and card. And one
// started from the host shell with the host options.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "platform/card.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::slurp;
using testing_support::TempDir;

using testing_support::bin_dir;

TEST(Tools, RunAsChildrenOfTheMachine) {
  TempDir tmp;
  tmp.file("C/WORK/APP/A.TXT");
  tmp.file("C/WORK/APP/SUB/B.DAT");
  vm::Profile p;
  p.drives = {testing_support::fixed_drive('C', tmp / "C")};
  p.card_state = (tmp / "card").string();
  p.port_trace = (tmp / "ports.txt").string();
  p.com = {0x3F8, 0x2F8, 0x3E8};
  p.windows_al = 0x03;
  vm::boot(p);
  vm::machine().host_bin_dir = bin_dir();
  ASSERT_TRUE(rt::find_program("CARDSET")) << "not built in " << bin_dir();
  ASSERT_EQ(dos::chdir("C:\\WORK"), 0);

  EXPECT_EQ(rt::spawnvp(rt::P_WAIT, "CARDSET", {"CARDSET", "1", "290"}), 0);
  EXPECT_EQ(card::load_registers(tmp / "card")[16], 0xA4);
  const std::string trace = slurp(tmp / "ports.txt");
  EXPECT_TRUE(trace.starts_with("out 204 4B\nout 205 56\nout 206 00\nout 200 02\nout 201 BA\n"))
      << trace;
  EXPECT_EQ(rt::spawnvp(rt::P_WAIT, "cardset", {"cardset", "13"}), 1);

  EXPECT_EQ(rt::spawnvp(rt::P_WAIT, "WINPROBE", {"WINPROBE"}), 1);
  EXPECT_EQ(rt::system("winprobe.exe 2"), 1);

  EXPECT_EQ(rt::spawnvp(rt::P_WAIT, "TREEDEL", {"TREEDEL", "APP", "*.*"}), 0);
  EXPECT_FALSE(fs::exists(tmp / "C/WORK/APP"));
  EXPECT_TRUE(fs::exists(tmp / "C/WORK"));
  EXPECT_EQ(rt::spawnvp(rt::P_WAIT, "TREEDEL", {"TREEDEL", "APP", "*.*"}), 255);
}

TEST(Tools, CardsetWithHostOptions) {
  TempDir tmp;
  tmp.file("machine.toml",
           "[bios]\ncom = [0x3F8, 0x2F8, 0x3E8, 0x2E8]\n[card]\nstate = \"card\"\n");
  const std::string cmd = "env -u DISKSET_STATE " + (bin_dir() / "cardset").string() +
                          " --machine " + (tmp / "machine.toml").string() +
                          " --drive C=" + tmp.path().string() + " --port-trace " +
                          (tmp / "ports.txt").string();
  struct Case {
    std::string args;
    int code;
  };
  for (const Case& c : {Case{"2 10", 2}, Case{"/R3E8 2 10", 0}}) {
    SCOPED_TRACE(c.args);
    const int status = std::system((cmd + " " + c.args).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code);
  }
  // The first run touched no port; the second read back from 3E8h.
  const std::string trace = slurp(tmp / "ports.txt");
  EXPECT_TRUE(
      trace.starts_with("out 204 4B\nout 205 56\nout 206 00\nout 200 02\nout 201 FA\n"
                        "out 200 0F\nin 3E8 00\n"))
      << trace;
  EXPECT_EQ(card::load_registers(tmp / "card")[17], 0x04);
}

}  // namespace

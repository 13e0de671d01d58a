/*
 * Exercises start-up, staging memory and the break key against a virtual machine with a floppy
 * drive and a hard disk. Code that may end the run is called through exit_code, which yields the
 * exit code, or -1 when the call came back. Records made by a run last until the exit list is run,
 * so a test looks at them first and the fixture clears them afterwards.
 */
#include "install/program/main.h"

#include <gtest/gtest.h>

#include "install/console/screen.h"
#include "install/core/core_testing.h"
#include "install/core/emem.h"
#include "install/core/opendata.h"
#include "install/core/var.h"
#include "install/transfer/flushram.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace {

using core_testing::ScriptTest;
using testing_support::TempDir;

class MainTest : public ScriptTest {
 protected:
  // Boots A: (a floppy holding `disk_`) and C:, the program started as `program`.
  void boot_floppy(const std::string& program) {
    vm::Profile p;
    vm::DriveSpec a;
    a.letter = 'A';
    a.kind = vm::DriveKind::kRemovable;
    a.media = {disk_.path().string()};
    p.drives = {a, testing_support::fixed_drive('C', tmp_.path())};
    boot(p);
    vm::machine().program_path = program;
  }
  // Runs the program; its exit list runs at the end of the test (it frees
  // the records the test looks at).
  int run(const std::vector<std::string>& args) {
    // Clears what an earlier run in the same test left on the exit list before a new run fills it.
    rt::run_exit_list();
    return exit_code([&] { install_main(args); });
  }
  void TearDown() override {
    rt::run_exit_list();
    ScriptTest::TearDown();
  }
  TempDir disk_;
};

TEST_F(MainTest, VersionBanner) {
  vm::stop_console();  // the banner comes before the screen is used
  testing::internal::CaptureStdout();
  EXPECT_EQ(ended_with([] { install_main({"-V"}); }), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("INSTALL Ver 3.20.12\nVersion Created:   Feb 02 1994  10:06:45\n"
                      "       Switches:\n                   FLASHING\n",
                      0),
            0u);
  EXPECT_NE(out.find("\n                   NO_BANNER\n               WEX_STRICT\n"),
            std::string::npos);
  EXPECT_NE(out.find("Revision: 1.8"), std::string::npos);
}

TEST_F(MainTest, ScriptBesideTheProgram) {
  struct Case {
    const char* program;
    const char* file;
    const char* location;
  };
  const Case cases[] = {
      {"A:\\INSTALL.EXE", "INSTALL.DAT", "A:\\INSTALL.DAT"},
      {"A:\\SETUP\\INSTALL.EXE", "SETUP/INSTALL.DAT", "A:\\SETUP\\INSTALL.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    disk_.file(c.file, "@DefineProject\r\n");
    boot_floppy(c.program);
    // The one-line script breaks off inside @DefineProject, so the run ends with an error during
    // compile. The value set here comes back as the exit code, and the flag and paths checked
    // below were set before that point.
    main_return_value() = 3;
    EXPECT_EQ(run({}), 3);
    EXPECT_EQ(location(), c.location);
    EXPECT_EQ(script_name(), c.location);
    EXPECT_EQ(main_project().indrive->byte_value, 'A');
    EXPECT_EQ(var(main_project(), "@SCRIPTFILE").string_value, c.location);
    EXPECT_NE(main_project().flags & kVerifyFlag, 0);
  }
}

TEST_F(MainTest, StagingMemory) {
  // Starts from an empty allocator, so the block counts below are exact.
  eheapfree();
  // 100000 less 5000 is 95000, which is then cut to the cap of 5120.
  emem_set_heap_limit(100000);
  get_mem();
  EXPECT_EQ(staging().iobuf.size(), 5120u);
  EXPECT_EQ(staging().crc_buf.size(), 4096u);
  EXPECT_EQ(staging().max_ram, 5120u);
  EXPECT_EQ(emem_blocks(), 2u);
  free_mem();
  // The second call must find nothing left to free.
  free_mem();
  EXPECT_EQ(emem_blocks(), 0u);
  emem_set_heap_limit(9000);  // 9000 less a tenth: 5120; the CRC buffer no longer fits
  EXPECT_EQ(exit_code([] { get_mem(); }), 1);
}

TEST_F(MainTest, CtrlCAsks) {
  keys("n");
  EXPECT_EQ(exit_code([] { break_handler(2); }), -1);
  EXPECT_EQ(shown(), "Do you wish to terminate installation (Y/N)?\n");
  main_return_value() = 5;
  keys("Y");
  EXPECT_EQ(exit_code([] { break_handler(2); }), 5);
}

// The break key typed at any key prompt asks; on N the prompt goes on.
TEST_F(MainTest, TheBreakKeyReachesTheHandler) {
  install_interrupts();
  keys("{Ctrl+C}nx");
  EXPECT_EQ(exit_code([] { EXPECT_EQ(console::sgetch(), 'x'); }), -1);
  // One screen per key read: at Ctrl+C, at the question answered with n, and at x once the prompt
  // goes on.
  ASSERT_EQ(screens().size(), 3u);
  EXPECT_EQ(shown(), "");
  EXPECT_NE(screens()[1].find("Do you wish to terminate installation (Y/N)?"), std::string::npos);
  restore_interrupts();
  // Without the handler the key reaches the prompt as plain character 3.
  keys("{Ctrl+C}");
  EXPECT_EQ(exit_code([] { EXPECT_EQ(console::sgetch(), 3); }), -1);
}

}  // namespace

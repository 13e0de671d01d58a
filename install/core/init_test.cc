/*
 * Checks what init leaves behind: the list of built-in variables with their order, kinds and
 * flags, and the values found on machines described by a vm::Profile. A test fills in a profile,
 * boots it through the fixture and reads the resulting variables by name. Expected values are
 * written out as numbers or short sums, so they do not rest on the constants used by the code
 * under test.
 */
#include "install/core/init.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/console/screen.h"
#include "install/core/core_testing.h"
#include "install/core/readch.h"
#include "platform/console_testing.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/video.h"

namespace {

using core_testing::ScriptTest;

class InitTest : public ScriptTest {
 protected:
  // Boots `p` with C: on the temporary folder and runs `init` again.
  std::int32_t integer(const char* name) { return var(project_, name).integer_value; }
};

// The registration order and the kind and flags of each name, as the
// installer's documentation lists them (R read-only, S simulatable, F
// function). Checked against what `init` creates.
TEST_F(InitTest, BuiltinsInCreationOrder) {
  // Kinds are given as numbers to pin the values behind the names: 1 procedure, 2 integer, 3
  // quoted string, 4 directory, 5 drive, 7 byte.
  struct Row {
    const char* name;
    std::int16_t kind;
    const char* flags;
  };
  // A new built-in needs its row at the same place as in the table of init.cc; the extension
  // functions close the list because usr_13 runs last.
  const std::vector<Row> expected = {
      {"@COMTOTAL", 2, "RS"},
      {"@LPTTOTAL", 2, "RS"},
      {"@COM", 2, "F"},
      {"@LPT", 2, "F"},
      {"@OUTDRIVE", 5, ""},
      {"@INDRIVE", 5, ""},
      {"@NAME", 3, ""},
      {"@VERSION", 3, ""},
      {"@SUBDIR", 4, ""},
      {"@STARTUPDRIVE", 5, "RS"},
      {"@STARTUPDIR", 4, "RS"},
      {"@IMMEDIATE", 2, ""},
      {"@FORMATALLOWED", 2, "R"},
      {"@INDISKBELL", 2, ""},
      {"@OUTDISKBELL", 2, ""},
      {"@TRUE", 2, "R"},
      {"@FALSE", 2, "R"},
      {"@BOOTDRIVE", 5, "F"},
      {"@EXTAVAIL", 2, "RS"},
      {"@EXTTOTAL", 2, "RS"},
      {"@RAMTOTAL", 2, "RS"},
      {"@RAMAVAIL", 2, "RS"},
      {"@NDP", 2, "RS"},
      {"@KEYBOARD", 2, "RS"},
      {"@ANSISYS", 2, "RS"},
      {"@CRCFILE", 2, "F"},
      {"@WRITE", 1, "F"},
      {"@MCBSIGNATURE", 2, "F"},
      {"@OSMAJOR", 2, "RS"},
      {"@OSMINOR", 2, "RS"},
      {"@REMOVABLE", 2, "F"},
      {"@EXISTS", 2, "F"},
      {"@DIREXISTS", 2, "F"},
      {"@NETBIOS", 2, "RS"},
      {"@DISKSIZE", 2, "F"},
      {"@DISKFREE", 2, "F"},
      {"@MACHINEID", 2, "RS"},
      {"@CPU", 2, "RS"},
      {"@EMMMAJOR", 2, "RS"},
      {"@EMMMINOR", 2, "RS"},
      {"@EMMAVAIL", 2, "RS"},
      {"@EMMTOTAL", 2, "RS"},
      {"@VIDEOMODE", 2, "RS"},
      {"@VIDEORAM", 2, "RS"},
      {"@VIDEOGRAPH", 2, "RS"},
      {"@VIDEOMONITOR", 2, "RS"},
      {"@VIDEOCARD", 2, "RS"},
      {"@SYSTEM", 2, "F"},
      {"@SPAWN", 2, "F"},
      {"@DRIVEEXISTS", 2, "F"},
      {"@DRIVESIZE", 2, "F"},
      {"@DRIVEFREE", 2, "F"},
      {"@DRIVEREMOTE", 2, "F"},
      {"@EXIT", 1, "F"},
      {"@LOCALWINDOW", 1, "F"},
      {"REQUIRES_HARDDISK", 2, ""},
      {"@FLUSHOPTIONS", 1, "F"},
      {"@SETOPTION", 1, "F"},
      {"@CLEAROPTION", 1, "F"},
      {"@FLUSHGROUPS", 1, "F"},
      {"@SETGROUP", 1, "F"},
      {"@CLEARGROUP", 1, "F"},
      {"@REBOOT", 1, "F"},
      {"@ASSUMEHARDDISK", 2, ""},
      {"@EVAL", 2, "F"},
      {"@MOVE", 1, "F"},
      {"@MOVECSTR", 1, "F"},
      {"@MOVECCSTR", 1, "F"},
      {"@RETURNVALUE", 1, "F"},
      {"@SCRIPTLINE", 2, "F"},
      {"@SCRIPTFILE", 3, "R"},
      {"@MIN", 2, "F"},
      {"@MAX", 2, "F"},
      {"@STRLEN", 2, "F"},
      {"@FLUSHKEYBOARD", 1, "F"},
      {"@FILESIZE", 2, "F"},
      {"@FILEDATE", 2, "F"},
      {"@SYSTEMDATE", 2, "F"},
      {"@STRTODATE", 2, "F"},
      {"@DATETOSTR", 3, "F"},
      {"SIMULATE", 2, ""},
      {"@STACKER", 2, "R"},
      {"@STACKERDRIVE", 2, "F"},
      {"@SETENV", 1, "F"},
      {"@GETENV", 3, "F"},
      {"@STRHEAD", 3, "F"},
      {"@STRTAIL", 3, "F"},
      {"@STRMID", 3, "F"},
      {"@STRDEL", 3, "F"},
      {"@STRINDEX", 7, "F"},
      {"@STRFIND", 2, "F"},
      {"@STRRFIND", 2, "F"},
      {"@STRTOKEN", 3, "F"},
      {"@STRTOINT", 2, "F"},
      {"@COMPLETIONBAR", 2, ""},
      {"COMPLETIONTAG", 2, ""},
      // the extension functions
      {"@READLINE", 3, "F"},
      {"@DISSPAWN", 2, "F"},
      {"@HEXTODEC", 2, "F"},
      {"@SETCURSOR", 2, "F"},
      {"@STRCPY", 3, "F"},
      {"@NEXTAVAILSETTING", 3, "F"},
      {"@REPLACEFILESTR", 1, "F"},
      {"@ADDFILESTR", 2, "F"},
      {"@DELFILEBLK", 1, "F"},
      {"@BACKUPFILE", 1, "F"},
      {"@CHANGEDRIVE", 2, "F"},
      {"@BATSTREXISTS", 2, "F"},
  };
  // Follows the project's linked list from its head, which must give the variables in the order
  // they were created.
  const Variable* v = project_.variables;
  for (const Row& row : expected) {
    // An assertion rather than an expectation, because the lines below read through v.
    ASSERT_NE(v, nullptr) << row.name;
    EXPECT_EQ(v->name, row.name);
    EXPECT_EQ(v->kind, row.kind) << row.name;
    const std::string f = row.flags;
    // An empty text means no flags at all, a variable that scripts may set.
    const std::uint8_t flags = f == "F"    ? kComputed | kReadOnly
                               : f == "RS" ? kReadOnly | kSimulatable
                               : f == "R"  ? kReadOnly
                                           : 0;
    EXPECT_EQ(v->flags, flags) << row.name;
    // A handler must be present on functions and absent on plain variables.
    EXPECT_EQ(static_cast<bool>(v->handler), f == "F") << row.name;
    v = v->next;
  }
  // The list must end together with the table, so a variable without a row fails here.
  EXPECT_EQ(v, nullptr);
  // The project's direct pointers must lead to the variables of these names, not merely be set.
  EXPECT_EQ(project_.outdrive->name, "@OUTDRIVE");
  EXPECT_EQ(project_.indrive->name, "@INDRIVE");
  EXPECT_EQ(project_.name_var->name, "@NAME");
  EXPECT_EQ(project_.version_var->name, "@VERSION");
  EXPECT_EQ(project_.subdir->name, "@SUBDIR");
}

TEST_F(InitTest, MachineDescriptions) {
  vm::Profile p;
  p.conventional_kb = 640;
  // The two extended sizes differ on purpose: one is answered by a BIOS call for @EXTAVAIL, the
  // other read from CMOS for @EXTTOTAL, and a mix-up would show.
  p.extended_kb = 3072;
  p.cmos_extended_kb = 4096;
  p.psp_segment = 0x1234;
  p.coprocessor = true;
  p.com = {0x3F8, 0x2F8};
  p.lpt = {0x378};
  p.cpu = 286;
  p.bios_model = 0xF8;
  p.dos_major = 5;
  p.dos_minor = 0;
  boot(p);
  EXPECT_EQ(integer("@RAMTOTAL"), 655360);
  // 1234h is 4660, so this expects 655360 - 74544 = 580816.
  EXPECT_EQ(integer("@RAMAVAIL"), 655360 - (0x1234 - 1) * 16);
  EXPECT_EQ(integer("@EXTAVAIL"), 3072 * 1024);
  EXPECT_EQ(integer("@EXTTOTAL"), 4096 * 1024);
  EXPECT_EQ(integer("@NDP"), 1);
  EXPECT_EQ(integer("@COMTOTAL"), 2);
  EXPECT_EQ(integer("@LPTTOTAL"), 1);
  EXPECT_EQ(com_addr()[1], 0x3F8);
  EXPECT_EQ(com_addr()[2], 0x2F8);
  // The third serial port is absent, so its word is 0 although the list has a place for it.
  EXPECT_EQ(com_addr()[3], 0);
  EXPECT_EQ(lpt_addr()[1], 0x378);
  EXPECT_EQ(integer("@CPU"), 286);
  EXPECT_EQ(integer("@MACHINEID"), 0xF8);
  EXPECT_EQ(integer("@OSMAJOR"), 5);
  EXPECT_EQ(integer("@OSMINOR"), 0);
  EXPECT_EQ(integer("@TRUE"), 1);
  EXPECT_EQ(integer("@COMPLETIONBAR"), 1);
  EXPECT_EQ(integer("@ANSISYS"), 0);
  EXPECT_EQ(integer("@STACKER"), 0);
  EXPECT_FALSE(stacker_pointer());
  // init also puts the script position back to its start, not only the variables.
  EXPECT_EQ(script_line(), 1u);
  EXPECT_EQ(max_script(), 0x7FFFFFF);
}

// Versions are given with one digit in each half, and sizes are expected in bytes: 64 free pages
// of 16384 bytes are 1048576.
TEST_F(InitTest, ExpandedMemory) {
  struct Case {
    bool ems;
    int version;
    unsigned total, free;
    std::int32_t major, minor, avail_bytes, total_bytes;
  };
  // The first row has page counts but no manager, so everything must be 0. The last has version
  // 2.5, which is reported while its pages are not, since they are asked for only from version 3
  // on.
  const Case cases[] = {
      {false, 0x40, 128, 64, 0, 0, 0, 0},
      {true, 0x40, 128, 64, 4, 0, 1048576, 2097152},
      {true, 0x32, 8, 4, 3, 2, 65536, 131072},
      {true, 0x25, 128, 64, 2, 5, 0, 0},
  };
  for (const auto& c : cases) {
    // The trace shows the version in decimal: 0x32 appears as 50.
    SCOPED_TRACE(c.version);
    vm::Profile p;
    p.ems = c.ems;
    p.ems_version = c.version;
    p.ems_total_pages = c.total;
    p.ems_free_pages = c.free;
    boot(p);
    EXPECT_EQ(integer("@EMMMAJOR"), c.major);
    EXPECT_EQ(integer("@EMMMINOR"), c.minor);
    EXPECT_EQ(integer("@EMMAVAIL"), c.avail_bytes);
    EXPECT_EQ(integer("@EMMTOTAL"), c.total_bytes);
  }
}

// The profile gives the directory without a leading backslash; @STARTUPDIR must have one at both
// ends, and just a single one at the root.
TEST_F(InitTest, StartupDriveAndDirectory) {
  struct Case {
    const char* cwd;
    const char* dir;
  };
  for (const Case c :
       {Case{"", "\\"}, Case{"WORK", "\\WORK\\"}, Case{"WORK\\SUB", "\\WORK\\SUB\\"}}) {
    SCOPED_TRACE(c.cwd);
    // The directories must exist in the folder behind the drive before the boot makes one of them
    // current.
    tmp_.dir("WORK/SUB");
    vm::Profile p;
    auto drive = testing_support::fixed_drive('C', tmp_.path());
    drive.cwd = c.cwd;
    p.drives = {drive};
    boot(p);
    EXPECT_EQ(var(project_, "@STARTUPDRIVE").byte_value, 'C');
    EXPECT_EQ(var(project_, "@STARTUPDIR").string_value, c.dir);
  }
}

TEST_F(InitTest, NetworkDrivesAndTheCompressionDriver) {
  // Holds the contents of drive N, so it has to outlive the boot and the checks.
  testing_support::TempDir net;
  vm::Profile p;
  auto n = testing_support::fixed_drive('N', net.path());
  // Only this drive is marked remote, which is why @NETBIOS is expected to be 1.
  n.kind = vm::DriveKind::kRemote;
  p.drives = {n};
  p.stacker = true;
  p.stacker_version = 4;
  boot(p);
  EXPECT_EQ(integer("@NETBIOS"), 1);
  EXPECT_EQ(integer("@STACKER"), 4);
  // Stops the test when no pointer was stored, because the next line reads the optional.
  ASSERT_TRUE(stacker_pointer());
  const auto ptr = *stacker_pointer();
  // Splits the pointer into segment (high half) and offset (low half, by the narrowing cast) and
  // looks for the mark at the start of the driver's data block.
  EXPECT_EQ(vm::peekw(static_cast<std::uint16_t>(ptr >> 16), static_cast<std::uint16_t>(ptr)),
            0xA55A);
}

TEST_F(InitTest, KeyboardConsoleDriverAndVideo) {
  struct Case {
    bool enhanced, ansi;
    const char* adapter;
    std::int32_t card, monitor, mode;
  };
  // The keyboard and the console driver have opposite settings in both rows, so neither result can
  // pass by copying the other.
  const Case cases[] = {
      {true, false, "vga", 'V', 'H', 2},
      {false, true, "mono", 'M', 'M', 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.adapter);
    vm::Profile p = testing_support::adapter(c.adapter);
    p.enhanced_keyboard = c.enhanced;
    p.ansi_driver = c.ansi;
    boot(p);
    // Gives the cursor a known place away from the corner, then runs init directly so that the
    // console probe starts from there.
    console::move(12, 30);
    init(project_);
    EXPECT_EQ(integer("@KEYBOARD"), c.enhanced ? 1 : 0);
    EXPECT_EQ(integer("@ANSISYS"), c.ansi ? 1 : 0);
    EXPECT_EQ(integer("@VIDEOCARD"), c.card);
    EXPECT_EQ(integer("@VIDEOMONITOR"), c.monitor);
    EXPECT_EQ(integer("@VIDEOMODE"), c.mode);
    // The cursor is put back (the background frame is drawn over the
    // test's trace afterwards).
    const auto cursor = video::cursor();
    // Row and column are folded into one number, 12 * 100 + 30, so a single check covers both.
    EXPECT_EQ(cursor.row * 100 + cursor.col, 1230);
  }
}

}  // namespace

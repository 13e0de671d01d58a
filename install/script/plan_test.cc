/*
 * Compiles short install scripts and checks the plan they leave behind: the chain of disk, library
 * and file records under project_, the output paths worked out for the files, and the bytes booked
 * per drive in i_drive_table. A test that needs particular drives boots a machine with them first,
 * then calls run or fails, and then reads the records. The later tests also cover the space check,
 * the JSON form of the plan, and a disk that is installed while the script is still being read.
 */
#include "install/script/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/core/core_testing.h"
#include "install/core/getoken.h"
#include "install/core/opendata.h"
#include "install/core/test_project.h"
#include "install/core/var.h"
#include "install/program/main.h"
#include "install/script/immediate.h"
#include "install/script/outpath.h"
#include "install/script/planout.h"
#include "install/script/requires.h"
#include "install/transfer/calc_crc.h"
#include "install/transfer/libhdr.h"
#include "install/unpack/expand.h"
#include "platform/test_support.h"

namespace {

using core_testing::kProject;
using core_testing::lf;
using core_testing::ScriptTest;

// Fixture that makes a compiled script easy to compare: files flattens the record chain into
// strings, and first gives access to the flags and fields of one record. A test may call run
// several times, and the tests below read project_ after each run as the plan of that run alone.
class PlanTest : public ScriptTest {
 protected:
  // Runs `script`; the run must get through it.
  void run(const std::string& script, const std::string& keys = "") {
    // The parameter hides the inherited function of the same name, hence this->. The keys are
    // queued before the compile because a script can ask a question while it is being read.
    this->keys(keys);
    // The result -1 means the script was read to its end. ASSERT returns from this helper only, so
    // the calling test carries on after a failure.
    ASSERT_EQ(compile_script(script), -1) << screen();
  }
  // Runs `script`; the run must stop with a message.
  std::string fails(const std::string& script) {
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void and
    // this one returns the message.
    EXPECT_EQ(compile_script(script), 1);  // a fatal error
    return shown();
  }
  // The planned files of disk `d`, libraries as "LIB.RED:" and their
  // members as "LIB.RED/NAME", each with its output path.
  std::vector<std::string> files(int d = 0) {
    const DiskRecord* disk = project_.disks;
    // The index counts from 0. Running off the end of the chain leaves null, so asking for a disk
    // that is not in the plan gives an empty list.
    for (int i = 0; i < d && disk != nullptr; ++i) disk = disk->next;
    std::vector<std::string> out;
    if (disk == nullptr) return out;
    for (const FileRecord* f = disk->files; f != nullptr; f = f->next) {
      if (f->kind() == kKindLibrary) {
        // A library gets a line of its own, so one without members still shows up, as
        // \LIB\MORE.LZH: does in the first test.
        out.push_back(f->name + ":");
        for (const FileRecord* m = f->members; m != nullptr; m = m->next) {
          out.push_back(f->name + "/" + m->name + " " + output_path(project_, *m));
        }
      } else {
        out.push_back(f->name + " " + output_path(project_, *f));
      }
    }
    return out;
  }
  // Needs a plan with at least one disk that has at least one file, since both pointers are
  // followed unchecked.
  const FileRecord& first() { return *project_.disks->files; }
  // Boots with A: a removable drive of `bytes` and C: on the temporary
  // folder.
  void floppy_of(std::uint64_t bytes) {
    vm::Profile p;
    auto a = testing_support::removable_drive('A', {(tmp_ / "floppy").string()});
    tmp_.dir("floppy");
    // Total and free space get the same number, so the disk looks empty whatever its size.
    a.total_bytes = bytes;
    a.free_bytes = bytes;
    p.drives.push_back(a);
    boot(p);
  }
};

// Leaves the disk block open: the script that uses it has to add its own @EndDisk.
const std::string kDisk = "@DefineDisk\r\n  @Label = \"Disk 1\"\r\n";

TEST_F(PlanTest, DisksLibrariesAndFilesInScriptOrder) {
  for (const auto& script : {kProject + kDisk +
                             "  @File readme.txt. @Size 100 @CRC 4660\r\n"
                             "  @BeginLib data\r\n"
                             "    @File *.DRV @CRC 0\r\n"
                             "    @File CONF.INI @Decompress\r\n"
                             "  @EndLib\r\n"
                             "  @BeginLib \\LIB\\MORE.LZH @EndLib\r\n"
                             "  @File SETUP.EXE @Decompress @NoOverwrite\r\n"
                             "@EndDisk\r\n"
                             "@DefineDisk @Label = \"Disk 2\" @File LAST.TXT @EndDisk\r\n"}) {
    // The same script must give the same plan as written and after passing through lf.
    for (const auto& text : {script, lf(script)}) {
      // Cleared before each pass, so that the check at the end sees a label set by this run and
      // not one left by the pass before.
      first_disk_label().reset();
      run(text);
      // Names come out in upper case, a trailing dot is dropped (readme.txt. becomes README.TXT),
      // and a library named without an extension gets .RED while MORE.LZH keeps its own.
      EXPECT_EQ(files(),
                (std::vector<std::string>{"README.TXT C:\\DEMO\\README.TXT",
                                          "DATA.RED:", "DATA.RED/*.DRV C:\\DEMO\\*.DRV",
                                          "DATA.RED/CONF.INI C:\\DEMO\\CONF.INI",
                                          "\\LIB\\MORE.LZH:", "SETUP.EXE C:\\DEMO\\SETUP.EXE"}));
      EXPECT_EQ(files(1), (std::vector<std::string>{"LAST.TXT C:\\DEMO\\LAST.TXT"}));
      EXPECT_EQ(project_.disks->label, "Disk 1");
      const FileRecord& readme = first();
      EXPECT_EQ(readme.size, 100u);
      EXPECT_EQ(readme.crc, 4660);
      EXPECT_EQ(readme.flags, kFileCrcKnown | kKindPlain);
      EXPECT_EQ(readme.overwrite, tok::kOverwrite);
      const FileRecord& drv = *readme.next->members;
      // In a library, @CRC 0 is accepted and still sets the known flag. For a plain file the same
      // words are an error, as MistakesStopTheRun shows.
      EXPECT_EQ(drv.flags, kKindMember | kFileCrcKnown);
      EXPECT_EQ(drv.flags2, kFileWildcard);
      EXPECT_EQ(drv.next->flags & kFileCompressed, 0);  // a member's method is its header's
      // Three steps along the disk's chain: DATA.RED, MORE.LZH, SETUP.EXE. Library members hang
      // off their library and are not part of this chain.
      const FileRecord& setup = *readme.next->next->next;
      EXPECT_EQ(setup.flags, kFileCompressed);
      EXPECT_EQ(setup.overwrite, tok::kNoOverwrite);
      // Index 2 is drive C:, counting from A: as 0. README.TXT alone has a @Size, so its 100 bytes
      // are the whole sum.
      EXPECT_EQ(i_drive_table(2).required, 100u);
      EXPECT_EQ(first_disk_label(), "Disk 1");
    }
  }
}

// A path on the output drive below the project's directory is stored relative to it, so
// \DEMO\SUB\*.* becomes SUB\NOTE.TXT. Anything else is stored in full, with its drive, and flagged
// kFileOwnDrive.
TEST_F(PlanTest, OutputPathsRelativeOrWithTheirOwnDrive) {
  struct Case {
    const char* spec;
    const char* out_name;
    bool own_drive;
  };
  // The wildcards are filled from the input name: *.* gives NOTE.TXT, *.bak swaps the extension
  // and a lone * drops it. A doubled backslash shrinks to one, and @@ stands for a single @. D:*.*
  // names no directory, so it takes the project's and gives D:\DEMO\NOTE.TXT.
  const Case cases[] = {
      {"@Out *.*", "NOTE.TXT", false},
      {"@Out *.bak", "NOTE.BAK", false},
      {"@Out *", "NOTE", false},
      {"@Out sub\\\\*.*", "SUB\\NOTE.TXT", false},
      {"@Out \\DEMO\\SUB\\*.*", "SUB\\NOTE.TXT", false},
      {"@Out C:\\DEMO\\*.*", "NOTE.TXT", false},
      {"@Out @SUBDIR*.*", "NOTE.TXT", false},
      {"@Out @SUBDIR\\X", "X", false},
      {"@Out X@@Y(1)", "X@Y(1)", false},
      {"@Out C:\\OTHER\\*.*", "C:\\OTHER\\NOTE.TXT", true},
      {"@Out D:*.*", "D:\\DEMO\\NOTE.TXT", true},
      {"@Out @OUTDRIVE:\\X\\*.*", "C:\\X\\NOTE.TXT", true},
      {"@OutAbs \\ABS\\F.TXT", "C:\\ABS\\F.TXT", true},
      {"@AppendTo \\AUTOEXEC.BAT", "C:\\AUTOEXEC.BAT", true},
  };
  // Drive D: is added for the D:*.* case.
  vm::Profile p;
  p.drives.push_back(testing_support::fixed_drive('D', tmp_.path()));
  boot(p);
  for (const auto& c : cases) {
    run(kProject + kDisk + "@File NOTE.TXT " + c.spec + "\r\n@EndDisk\r\n");
    EXPECT_EQ(first().out_name, c.out_name) << c.spec;
    EXPECT_EQ((first().flags & kFileOwnDrive) != 0, c.own_drive) << c.spec;
  }
  // Reads the record left by the last pass of the loop, so the @AppendTo case has to stay last in
  // the table.
  EXPECT_EQ(first().flags & kFileAppend, kFileAppend);
}

TEST_F(PlanTest, MistakesStopTheRun) {
  struct Case {
    const char* body;
    const char* message;
  };
  // The size classes must rise from left to right: 1440K before 720K is refused, and so is 0K
  // after a plain @Out, which therefore ranks no lower than 0K.
  const Case cases[] = {
      {"@File *.TXT", "Ambiguous filenames may only be used for files in a library\n"},
      {"@File A @Out1440K \\X @Out720K \\Y",
       "\"@Outxxx commands are not in ascending order\" was not expected"},
      {"@File A @Out \\X @Out0K \\Y",
       "\"@Outxxx commands are not in ascending order\" was not expected"},
      {"@File A @CRC 0", "\"CRC number\" expected but not found"},
      {"@BeginLib L @File A", "\"@ENDLIB\" expected but not found"},
      {"@BeginLib L @BeginLib M", "\"@BEGINLIB\" was not expected"},
      {"@EndLib", "\"@ENDLIB\" was not expected"},
      {"@Display x @EndDisplay", "\"@DISPLAY\" was not expected"},
      {"@File A @Out \\X\\@OUTDRIVE:", "output drive override must be first\n"},
      {"@File A @OutAbs \\X\\*", "\"* used with @OutAbs\" was not expected"},
      {"@File A @OutAbs @SUBDIR", "\"Subdirectory variable used with @OutAbs\" was not expected"},
      {"@File A @Out XY:Z", "\":\" was not expected"},
      {"@File A @Out @NAME", "\"@NAME\" was not expected"},
      {"@File A @Bogus", "\"@BOGUS\" was not expected"},
  };
  for (const auto& c : cases) {
    const std::string message = fails(kProject + kDisk + c.body + "\r\n@EndDisk\r\n");
    // A substring match, so each case states just the part of the screen text that matters to it.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.body << "\n" << message;
  }
  // The remaining mistakes need scripts that do not fit the common frame: a disk without a label,
  // a block that is never closed, and @Size in a project that has @Requires.
  EXPECT_NE(fails(kProject + "@DefineDisk @File A @EndDisk\r\n").find("\"@LABEL\" expected"),
            std::string::npos);
  EXPECT_NE(fails(kProject + kDisk + "@File A\r\n").find("\"end of file\" was not expected"),
            std::string::npos);
  const std::string requires_size =
      "@DefineProject @Name = \"D\" @Version = \"1\" @OutDrive = C @Subdir = \"A\"\r\n"
      "@Requires 5000 @EndProject\r\n" +
      kDisk + "@File A @Size 1\r\n@EndDisk\r\n";
  EXPECT_NE(fails(requires_size)
                .find("\"@Size commands cannot be used when @Requires is specified\" was not"),
            std::string::npos);
}

TEST_F(PlanTest, LongOutputPathIsRefused) {
  // One backslash and 510 letters make a path of 511 characters. The whole message is compared
  // here, not a part of it.
  EXPECT_EQ(
      fails(kProject + kDisk + "@File A @Out \\" + std::string(510, 'X') + "\r\n@EndDisk\r\n"),
      "String too long: parse_out\n");
}

// @Out720K and @Out1440K on a 360K, a 720K and a 1.44M output disk.
TEST_F(PlanTest, SizeClassesFollowTheOutputDisk) {
  const std::string script =
      "@DefineProject @Name = \"D\" @Version = \"1\" @OutDrive = A @Subdir = \"\\\\\"\r\n"
      "@EndProject\r\n" +
      kDisk +
      "@File F.TXT @Size 5 @Out720K \\S720\\* @Out1440K \\S1440\\*\r\n"
      "@File G.TXT @Size 7\r\n"
      "@EndDisk\r\n";
  // On the smallest disk neither class fits, so F.TXT drops out of the plan. On the largest both
  // fit and the larger one wins. G.TXT has no @Out and goes to the root each time.
  const struct {
    std::uint64_t bytes;
    std::vector<std::string> files;
  } cases[] = {
      {362496, {"G.TXT A:\\G.TXT"}},
      {737280, {"F.TXT A:\\S720\\F", "G.TXT A:\\G.TXT"}},
      {1474560, {"F.TXT A:\\S1440\\F", "G.TXT A:\\G.TXT"}},
  };
  for (const auto& c : cases) {
    floppy_of(c.bytes);
    run(lf(script));
    EXPECT_EQ(files(), c.files) << c.bytes;
    const OutputDisk* disk = i_drive_table(0).out_disks;
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->text, "INSTALL Drive A: first disk");
    EXPECT_EQ(disk->next, nullptr);
    // With both files planned the disk holds 5 + 7 = 12 bytes; without F.TXT it holds 7.
    EXPECT_EQ(disk->planned, c.files.size() == 2 ? 12u : 7u) << c.bytes;
    // Bytes for this removable drive are booked on its output disk record, so the drive's own sum
    // stays 0.
    EXPECT_EQ(i_drive_table(0).required, 0u);
  }
}

// Labels that differ in case alone are separate disks. A.TXT and B.TXT share "Disk 2" for 10 + 20
// = 30 bytes; C.TXT and D.TXT give "disk 2" 1 + 2 = 3. The label met later stands first in the
// list.
TEST_F(PlanTest, OutputDiskLabelsAreSharedByExactText) {
  floppy_of(1474560);
  run(kProject + kDisk +
      "@File A.TXT @Size 10 @Out \"Disk 2\":A:\\*.*\r\n"
      "@File B.TXT @Size 20 @Out \"Disk 2\":A:\\*.*\r\n"
      "@File C.TXT @Size 1 @Out \"disk 2\":A:\\*.*\r\n"
      "@File D.TXT @Size 2 @Out A:\\*.*\r\n"
      "@EndDisk\r\n");
  std::vector<std::pair<std::string, std::uint32_t>> disks;
  for (const OutputDisk* d = i_drive_table(0).out_disks; d != nullptr; d = d->next) {
    disks.emplace_back(d->text, d->planned);
  }
  // The last label stays current for a file that names none.
  EXPECT_EQ(disks,
            (std::vector<std::pair<std::string, std::uint32_t>>{{"disk 2", 3}, {"Disk 2", 30}}));
  EXPECT_EQ(first().out_label, "Disk 2");
  EXPECT_EQ(files()[0], "A.TXT A:\\A.TXT");
}

// A.TXT drops out because group Z is not chosen, yet its label stays current and B.TXT takes it
// over. C.TXT drops out because its size class does not fit, and its label creates no output disk.
// The planned 20 bytes are B.TXT's alone.
TEST_F(PlanTest, DroppedEntryHandsItsLabelOn) {
  floppy_of(362496);
  run(kProject + kDisk +
      "@File A.TXT @Size 10 @Group Z @Out \"Big\":A:\\*.*\r\n"
      "@File B.TXT @Size 20 @Out A:\\*.*\r\n"
      "@File C.TXT @Size 30 @Out720K \"Large\":A:\\*.*\r\n"
      "@EndDisk\r\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"B.TXT A:\\B.TXT"}));
  EXPECT_EQ(first().out_label, "Big");
  const OutputDisk* disk = i_drive_table(0).out_disks;
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->text, "Big");
  EXPECT_EQ(disk->planned, 20u);
  EXPECT_EQ(disk->next, nullptr);
}

// Groups "ac" match letters in either case, and one matching letter is enough, so BC is kept
// through C. O3 on the first disk is read before @GetOption has run and is dropped; the same entry
// on the second disk comes after the Enter key has chosen option 3 and stays.
TEST_F(PlanTest, GroupsAndOptionsSelectedWhenTheEntryIsRead) {
  run("@DefineProject @Name = \"D\" @Version = \"1\" @OutDrive = C @Subdir = \"\\\\\"\r\n"
      "@Group = \"ac\" @EndProject\r\n" +
          kDisk +
          "@File A1 @Group A\r\n"
          "@File B1 @Group b\r\n"
          "@File BC @Group BC\r\n"
          "@File O3 @Option 3\r\n"
          "@EndDisk\r\n"
          "@GetOption @Option 3 = \"three\" @EndOption\r\n"
          "@DefineDisk @Label = \"Disk 2\" @File O3 @Option 3 @Group C @File O4 @Option 4\r\n"
          "@EndDisk\r\n",
      "{Enter}");
  EXPECT_EQ(files(), (std::vector<std::string>{"A1 C:\\A1", "BC C:\\BC"}));
  EXPECT_EQ(files(1), (std::vector<std::string>{"O3 C:\\O3"}));
}

TEST_F(PlanTest, PlanAsJson) {
  vm::Profile p;
  auto c = testing_support::fixed_drive('C', tmp_.path());
  // 32768 free plus the 4000 bytes of the old file make 36768, which covers the 36000 needed; the
  // free space alone would not.
  c.free_bytes = 32768;
  p.drives.push_back(c);
  boot(p);
  tmp_.file("DEMO/OLD.TXT", std::string(4000, 'x'));
  run(kProject + kDisk + "@File OLD.TXT @Size 36000 @AskOverwrite\r\n@EndDisk\r\n");
  const std::string json = plan_json(project_);
  for (const char* part :
       {"\"name\": \"OLD.TXT\", \"library\": null, \"out\": \"C:\\\\DEMO\\\\OLD.TXT\"",
        "\"size\": 36000, \"overwrite\": \"ask\"",
        "{\"drive\": \"C\", \"required\": 36000, \"free\": 32768, \"overwritten\": 4000, "
        "\"checked_per_disk\": false, \"enough\": true}"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
  // No drive is short. Otherwise the result is the index of the drive, such as 2 for C:.
  EXPECT_EQ(short_drive(project_), -1);
}

// Overwritten files count as free; @Requires checks only the output drive,
// against its number.
TEST_F(PlanTest, ShortageIsReported) {
  vm::Profile p;
  auto c = testing_support::fixed_drive('C', tmp_.path());
  c.free_bytes = 32768;
  p.drives.push_back(c);
  boot(p);
  tmp_.file("DEMO/OLD.TXT", std::string(1000, 'x'));
  // Needs 34000 against 32768 + 1000 = 33768. The compile itself still succeeds; the shortage is
  // raised by check_requires below.
  run(kProject + kDisk + "@File OLD.TXT @Size 34000\r\n@EndDisk\r\n");
  EXPECT_EQ(short_drive(project_), 2);
  keys("{Esc}");
  EXPECT_EQ(exit_code([&] { check_requires(project_); }), 1);
  EXPECT_EQ(shown(),
            "The disk in output drive C: does not have enough space.\n\n"
            "The minimum required free space is 34000 bytes.\n"
            "Drive C: has only 32768 bytes currently free,\n"
            "plus 1000 bytes of files that will be overwritten.\n\n"
            "You should either free up some disk space, or\n"
            "only install part of this product.\n");
  // The exact limit: 33768 is just covered, and the next script asks for one byte more and falls
  // short.
  run("@DefineProject @Name = \"D\" @Version = \"1\" @OutDrive = C @Subdir = \"DEMO\"\r\n"
      "@Requires 33768 @EndProject\r\n" +
      kDisk + "@File OLD.TXT\r\n@EndDisk\r\n");
  EXPECT_EQ(short_drive(project_), -1);
  run("@DefineProject @Name = \"D\" @Version = \"1\" @OutDrive = C @Subdir = \"DEMO\"\r\n"
      "@Requires 33769 @EndProject\r\n" +
      kDisk + "@File OLD.TXT\r\n@EndDisk\r\n");
  EXPECT_EQ(short_drive(project_), 2);
}

// A disk whose label is the input drive's is installed while it is read
// and leaves the plan; the completion bar counts its lines.
TEST_F(PlanTest, ImmediateDiskLeavesThePlan) {
  // The third line carries the disk label. The script below spells it in lower case and still
  // matches.
  tmp_.file("DISK.ID", "Demo\r\n1.0\r\nDisk 1\r\n");
  get_mem();  // the staging area and the decompressor, as at start-up
  press_startup();
  // The disk's files, installed as the block is read: A.TXT and member B of L.RED.
  tmp_.file("A.TXT", "a");
  transfer::SubFileHeader b;
  b.name = "B";
  // A stored member is not compressed, so both sizes are equal and one CRC serves for the data
  // before and after packing. The library file is then the encoded header followed by the single
  // byte.
  b.size = b.stored_size = 1;
  b.method = transfer::kStored;
  b.crc = b.stored_crc = transfer::updcrc(
      transfer::kCrcInit,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("b"), 1));
  const auto header = transfer::encode_header(b);
  tmp_.file("L.RED", std::string(header.begin(), header.end()) + "b");
  for (const auto& script :
       {kProject + "@IMMEDIATE = 1\r\n"
                   "@DefineDisk\r\n"
                   "  @Label = \"disk 1\"\r\n"
                   "  @File A.TXT\r\n"
                   "  @BeginLib L @File B @EndLib\r\n"
                   "@EndDisk\r\n"
                   "@DefineDisk @Label = \"Disk 2\" @File C.TXT @EndDisk\r\n"}) {
    for (const auto& text : {script, lf(script)}) {
      run(text);
      ASSERT_NE(project_.disks, nullptr);
      EXPECT_EQ(project_.disks->label, "Disk 2");
      EXPECT_EQ(project_.disks->next, nullptr);
      // The total still takes in the disk that has left the plan: A.TXT, B and C.TXT.
      EXPECT_EQ(disk_total(), 3u);
      EXPECT_EQ(file_number(), 2u);  // A.TXT and B were copied
      EXPECT_EQ(testing_support::slurp(tmp_ / "DEMO" / "B"), "b");
    }
  }
  // The mode is shared by the whole process, so it is put back right after the run. A failed
  // assertion inside run returns to this point, so the reset still happens.
  plan_mode() = PlanMode::kJson;  // --plan installs nothing: every disk is planned
  run(kProject + "@IMMEDIATE = 1\r\n" + kDisk + "@File A.TXT @EndDisk\r\n");
  plan_mode() = PlanMode::kNone;
  ASSERT_NE(project_.disks, nullptr);
  EXPECT_EQ(files(), (std::vector<std::string>{"A.TXT C:\\DEMO\\A.TXT"}));
}

}  // namespace

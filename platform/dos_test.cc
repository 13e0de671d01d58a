/*
 * Checks the DOS calls from both sides: the result a DOS program would get, and what the host's
 * file system holds afterwards. The fixtures boot the virtual machine with temporary host folders
 * as drive letters; a test then lays out files with host calls, makes DOS calls and compares. The
 * machine and the dry-run switch are shared by the whole process, so a fixture boots anew before a
 * test and turns the dry run off after it. Faults such as a full disk or a drive that is not ready
 * are set in the running machine's profile and met by the calls that follow. A second fixture adds
 * diskette drives and a critical error handler that records what it is told.
 */
#include "platform/dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "platform/dryrun.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Gives a test one fixed drive, C:, on an empty temporary folder. Tests that need other drives
// boot again with their own profile.
class DosTest : public ::testing::Test {
 protected:
  // C: is the only drive here, so a path on D: fails in a test that does not boot another profile.
  void SetUp() override {
    vm::Profile p;
    p.drives = {testing_support::fixed_drive('C', tmp_.path())};
    vm::boot(p);
  }
  // A test that stops at a failed ASSERT does not reach its own set_active(false); without this
  // the next test would run dry.
  void TearDown() override { dryrun::set_active(false); }
  // Replaces the machine that SetUp booted. The new profile must list C: again if the test still
  // wants it.
  void boot(vm::Profile p) { vm::boot(p); }
  // Runs a search to its end and keeps the order in which the names come. Any error ends the loop,
  // so a missing folder and a folder without a match both give an empty list; a test that must
  // tell them apart calls find_first itself.
  std::vector<std::string> find_all(const std::string& pattern, std::uint8_t attr = 0) {
    std::vector<std::string> names;
    dos::FindData f;
    for (int r = dos::find_first(pattern, attr, f); r == 0; r = dos::find_next(f)) {
      names.push_back(f.name);
    }
    return names;
  }
  // Reads a whole file through DOS. A failed open comes back as text, such as "<error 2>", so that
  // a failed comparison shows the code. A read error only ends the loop, and the bytes read before
  // it are returned.
  std::string read_file(const std::string& path) {
    auto h = dos::open(path, dos::kOpenRead);
    if (!h.ok()) return "<error " + std::to_string(h.error) + ">";
    std::string s;
    std::uint8_t buf[64];
    for (;;) {
      auto r = dos::read(h.value, buf);
      // A count of 0 without an error is the end of the file.
      if (!r.ok() || r.value == 0) break;
      s.append(reinterpret_cast<char*>(buf), r.value);
    }
    dos::close(h.value);
    return s;
  }
  // The host folder behind C:. Tests write to it directly to set up files without going through
  // DOS.
  TempDir tmp_;
};

TEST_F(DosTest, PathResolution) {
  tmp_.file("readme.txt", "lower");
  tmp_.file("SUB/Data.Bin", "mixed");
  tmp_.file("Long File Name.txt", "invisible");
  tmp_.file("toolongname.txt", "invisible");
  struct Case {
    const char* path;
    const char* content;  // nullptr: not found
  };
  // TOOLONGN.TXT is toolongname.txt cut to eight letters. DOS cuts the names it is given, but host
  // names are not cut to match, so this must fail.
  const Case cases[] = {
      {"C:\\README.TXT", "lower"},
      {"readme.txt", "lower"},
      {"\\sub\\data.bin", "mixed"},
      {"C:/SUB/DATA.BIN", "mixed"},
      {"SUB\\..\\README.TXT", "lower"},
      {"..\\..\\README.TXT", "lower"},  // ".." at the root stays there
      {"\\SUB\\.\\DATA.BIN", "mixed"},
      {"TOOLONGN.TXT", nullptr},  // host names that are not 8.3 are invisible
      {"LONG FILE NAME.TXT", nullptr},
      {"D:\\README.TXT", nullptr},  // no such drive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto h = dos::open(c.path, dos::kOpenRead);
    if (c.content == nullptr) {
      // Only the failure matters here; the exact error codes are checked in FileErrorsAsDos.
      EXPECT_FALSE(h.ok());
      continue;
    }
    ASSERT_TRUE(h.ok());
    dos::close(h.value);
    EXPECT_EQ(read_file(c.path), c.content);
  }
}

// Needs a host file system that tells upper from lower case; otherwise the two files below would
// be one.
TEST_F(DosTest, ExactCaseIsFoundFirst) {
  tmp_.file("ABC.TXT", "upper");
  tmp_.file("abc.txt", "lower");
  EXPECT_EQ(read_file("ABC.TXT"), "upper");
  EXPECT_EQ(read_file("abc.txt"), "upper");  // DOS asks for ABC.TXT either way
  // Two host files share one DOS name, and the search must give that name once.
  EXPECT_EQ(find_all("*.TXT"), std::vector<std::string>{"ABC.TXT"});
}

// Folders are listed once and then followed: what changes on the host
// between two calls, by this machine or another process, is seen.
TEST_F(DosTest, HostChangesBetweenCallsAreSeen) {
  // Searching before the file exists makes the machine look at the folder while it is empty, so
  // the read below shows that this view is brought up to date.
  EXPECT_EQ(find_all("ABC.TXT"), std::vector<std::string>{});
  tmp_.file("abc.txt", "lower");
  EXPECT_EQ(read_file("ABC.TXT"), "lower");
  TempDir outside;
  fs::remove(tmp_ / "abc.txt");
  // The same name turns from a real file into a link out of the drive, so what was known about it
  // before must not be used again.
  fs::create_symlink(outside.file("OUT.TXT", "outside"), tmp_ / "abc.txt");
  EXPECT_FALSE(dos::open("ABC.TXT", dos::kOpenRead).ok());
  EXPECT_EQ(find_all("*.TXT"), std::vector<std::string>{});
  const auto h = dos::create("NEW.TXT", 0);
  ASSERT_TRUE(h.ok());
  dos::close(h.value);
  EXPECT_EQ(find_all("*.TXT"), std::vector<std::string>{"NEW.TXT"});
  // A rename made through DOS itself must also drop the old name and show the new one in the next
  // search.
  EXPECT_EQ(dos::rename("NEW.TXT", "OLD.TXT"), 0);
  EXPECT_EQ(find_all("*.TXT"), std::vector<std::string>{"OLD.TXT"});
}

TEST_F(DosTest, SymbolicLinksOutOfTheRootAreNotFollowed) {
  TempDir outside;
  outside.file("SECRET.TXT", "secret");
  fs::create_directory_symlink(outside.path(), tmp_ / "ESCAPE");
  fs::create_symlink(outside / "SECRET.TXT", tmp_ / "LINK.TXT");
  tmp_.file("INNER/REAL.TXT", "inner");
  // The target is given by its full host path but lies inside the drive, so this link is followed.
  fs::create_symlink(tmp_ / "INNER/REAL.TXT", tmp_ / "OK.TXT");
  EXPECT_FALSE(dos::open("\\ESCAPE\\SECRET.TXT", dos::kOpenRead).ok());
  EXPECT_FALSE(dos::open("LINK.TXT", dos::kOpenRead).ok());
  EXPECT_EQ(dos::chdir("ESCAPE"), dos::kPathNotFound);
  EXPECT_EQ(read_file("OK.TXT"), "inner");
  // The links leading out are not merely refused when opened, they are not listed either. The
  // names are compared as a set because their order is not the point.
  auto names = find_all("*.*", dos::kDirectory);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"INNER", "OK.TXT"}));
}

// Every call that changes something refuses a name whose host entry is a
// symbolic link leading out of the drive, dangling or not, on fixed and
// removable drives alike; the file outside keeps its bytes, mode and date,
// and a dangling link's target is not made.
TEST_F(DosTest, NoChangeThroughSymbolicLinksOutOfTheRoot) {
  using Call = std::function<int(const std::string&)>;
  // Closes a handle that should not have been given, so that a wrong success does not use up
  // handles for the later calls. The error is then 0 and the expectation fails.
  auto handle_error = [](dos::Result<int> h) {
    if (h.ok()) dos::close(h.value);
    return h.error;
  };
  // Each entry takes the link's name and gives a DOS error code, so one loop can try them all.
  // "\\SRC.TXT" has no drive letter and so means the default drive; A: is the only one in these
  // profiles.
  const std::pair<const char*, Call> calls[] = {
      {"create", [&](const std::string& p) { return handle_error(dos::create(p)); }},
      {"create new", [&](const std::string& p) { return handle_error(dos::create_new(p)); }},
      {"open write", [&](const std::string& p) { return handle_error(dos::open(p, 1)); }},
      {"open read/write", [&](const std::string& p) { return handle_error(dos::open(p, 2)); }},
      {"delete", [](const std::string& p) { return dos::unlink(p); }},
      {"rename onto", [](const std::string& p) { return dos::rename("\\SRC.TXT", p); }},
      {"rename from", [](const std::string& p) { return dos::rename(p, "\\NEWNAME.TXT"); }},
      {"replace onto", [](const std::string& p) { return dos::replace("\\SRC.TXT", p); }},
      {"replace from", [](const std::string& p) { return dos::replace(p, "\\SRC.TXT"); }},
      {"set attributes", [](const std::string& p) { return dos::set_attr(p, dos::kReadOnly); }},
      {"make folder", [](const std::string& p) { return dos::mkdir(p); }},
      {"remove folder", [](const std::string& p) { return dos::rmdir(p); }},
  };
  for (const bool removable : {false, true}) {
    TempDir drive, outside;
    vm::Profile p;
    p.drives = {removable ? testing_support::removable_drive('A', {drive.path().string()})
                          : testing_support::fixed_drive('A', drive.path())};
    boot(p);
    const fs::path victim = outside.file("VICTIM.TXT", "precious");
    // An old date makes any write show. With a fresh file, a write within the same clock step
    // could leave the date as it was.
    fs::last_write_time(victim, fs::file_time_type::clock::now() - std::chrono::hours(48));
    // Read back rather than computed, since the file system may store the time more coarsely than
    // it was given.
    const auto victim_time = fs::last_write_time(victim);
    drive.file("SRC.TXT", "src");
    drive.dir("SUB");
    fs::create_symlink(victim, drive / "F.TXT");
    fs::create_symlink(victim, drive / "SUB/lower.txt");
    fs::create_symlink(outside / "MADE.TXT", drive / "DANGLING.TXT");
    // The folders are not laid out afresh between calls. This works because each call must be
    // refused; one that got through would upset the checks after it as well.
    for (const auto& [what, call] : calls) {
      for (const char* name : {"A:\\F.TXT", "A:\\SUB\\LOWER.TXT", "A:\\DANGLING.TXT"}) {
        SCOPED_TRACE(std::string(what) + " " + name + (removable ? " (floppy)" : ""));
        EXPECT_EQ(call(name), dos::kAccessDenied);
        EXPECT_EQ(testing_support::slurp(victim), "precious");
        EXPECT_EQ(fs::last_write_time(victim), victim_time);
        // The read-only attribute is kept on the host as a missing owner write permission, so this
        // shows whether set_attr reached through the link.
        EXPECT_EQ(fs::status(victim).permissions() & fs::perms::owner_write,
                  fs::perms::owner_write);
        EXPECT_FALSE(fs::exists(outside / "MADE.TXT"));
        EXPECT_TRUE(fs::is_symlink(drive / "F.TXT"));
        // A rename or replace that went ahead in spite of the link would have moved SRC.TXT away.
        EXPECT_TRUE(fs::exists(drive / "SRC.TXT"));
      }
    }
  }
}

// A link that stays inside the drive may be written through.
TEST_F(DosTest, SymbolicLinksInsideTheRootCanBeWritten) {
  tmp_.file("INNER/REAL.TXT", "inner");
  fs::create_symlink(tmp_ / "INNER/REAL.TXT", tmp_ / "ABS.TXT");
  // A relative target counts from the folder that holds the link, here the root of the drive.
  fs::create_symlink("INNER/REAL.TXT", tmp_ / "REL.TXT");
  for (const char* name : {"ABS.TXT", "REL.TXT"}) {
    SCOPED_TRACE(name);
    // Create must also cut the target to nothing: writing "new" over "inner" without the cut would
    // leave "newer".
    auto h = dos::create(name);
    ASSERT_TRUE(h.ok()) << h.error;
    const std::uint8_t data[] = {'n', 'e', 'w'};
    EXPECT_EQ(dos::write(h.value, data).value, 3u);
    dos::close(h.value);
    EXPECT_EQ(testing_support::slurp(tmp_ / "INNER/REAL.TXT"), "new");
  }
}

TEST_F(DosTest, NewNamesAreUpperCase) {
  auto h = dos::create("new.txt");
  ASSERT_TRUE(h.ok());
  dos::close(h.value);
  // The host is asked, not DOS, since DOS would find the file in either case.
  EXPECT_TRUE(fs::exists(tmp_ / "NEW.TXT"));
  EXPECT_EQ(dos::mkdir("c:\\newdir"), 0);
  EXPECT_TRUE(fs::is_directory(tmp_ / "NEWDIR"));
  // DOS cuts long names down to 8.3.
  h = dos::create("LONGERNAME.TEXT");
  ASSERT_TRUE(h.ok());
  dos::close(h.value);
  // Eight letters of the name and three of the extension are kept: LONGERNAME.TEXT gives LONGERNA
  // and TEX.
  EXPECT_TRUE(fs::exists(tmp_ / "LONGERNA.TEX"));
}

TEST_F(DosTest, CurrentDirectoryPerDrive) {
  TempDir d;
  d.dir("WORK");
  vm::Profile p;
  p.drives = {testing_support::fixed_drive('C', tmp_.path()),
              testing_support::fixed_drive('D', d.path())};
  boot(p);
  tmp_.file("ONE/TWO/F.TXT", "f");
  EXPECT_EQ(dos::chdir("\\ONE\\TWO"), 0);
  // Sets the current folder of D: without making D: the current drive, as the next line shows.
  EXPECT_EQ(dos::chdir("D:WORK"), 0);
  EXPECT_EQ(dos::get_drive(), 2);
  // Two ways of counting drives meet here. getcwd takes 0 for the default drive and 1 for A:, so
  // C: is 3 and D: is 4; get_drive and set_drive start with 0 for A:, so C: is 2 and D: is 3.
  EXPECT_EQ(dos::getcwd(0).value, "ONE\\TWO");
  EXPECT_EQ(dos::getcwd(4).value, "WORK");
  EXPECT_EQ(read_file("F.TXT"), "f");
  EXPECT_EQ(dos::chdir(".."), 0);
  EXPECT_EQ(dos::getcwd(3).value, "ONE");
  // The result is the number of drive letters, 5 for A: to E:, and not the number of drives
  // present, which is two.
  EXPECT_EQ(dos::set_drive(3), 5);
  EXPECT_EQ(dos::get_drive(), 3);
  dos::set_drive(7);  // no such drive: the current one stays
  EXPECT_EQ(dos::get_drive(), 3);
  EXPECT_EQ(dos::getcwd(9).error, dos::kInvalidDrive);
  // D: is the current drive by now, so the name is looked for below D:\\WORK.
  EXPECT_EQ(dos::chdir("NOWHERE"), dos::kPathNotFound);
}

TEST_F(DosTest, FindFirstPatternsAsDos) {
  for (const char* n : {"ABC.TXT", "ABCD.TXT", "ABCDE.TXT", "ABCD", "X.C", "README"}) tmp_.file(n);
  tmp_.dir("DIR");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"ABCD?.*", {"ABCD", "ABCD.TXT", "ABCDE.TXT"}},
      {"????.TXT", {"ABC.TXT", "ABCD.TXT"}},
      {"*.", {"ABCD", "README"}},
      {"*.*", {"ABC.TXT", "ABCD", "ABCD.TXT", "ABCDE.TXT", "README", "X.C"}},
      {"A*.T*", {"ABC.TXT", "ABCD.TXT", "ABCDE.TXT"}},
      {"*.C", {"X.C"}},
      {"NONE.*", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(find_all(c.pattern), c.names);
  }
  // The directory attribute adds folders to the files, it does not select folders alone.
  EXPECT_EQ(find_all("*.", dos::kDirectory), (std::vector<std::string>{"ABCD", "DIR", "README"}));
}

TEST_F(DosTest, FindFiltersHiddenSystemAndDirectories) {
  tmp_.file("SUB/PLAIN.TXT");
  tmp_.file("SUB/HIDDEN.TXT");
  tmp_.file("SUB/SYSTEM.TXT");
  tmp_.file("SUB/RO.TXT");
  tmp_.dir("SUB/INNER");
  ASSERT_EQ(dos::set_attr("SUB\\HIDDEN.TXT", dos::kHidden), 0);
  ASSERT_EQ(dos::set_attr("SUB\\SYSTEM.TXT", dos::kSystem), 0);
  ASSERT_EQ(dos::set_attr("SUB\\RO.TXT", dos::kReadOnly), 0);
  // Hidden and system have no counterpart in host permissions and need extended attributes. Where
  // these are not kept, the filters below have nothing to work on.
  if (dos::get_attr("SUB\\HIDDEN.TXT").value != dos::kHidden) {
    GTEST_SKIP() << "no extended attributes on this file system";
  }
  struct Case {
    std::uint8_t attr;
    std::vector<std::string> names;
  };
  // The search attribute widens the result: hidden, system and directory entries come only when
  // asked for, while read-only files come without asking. The volume attribute alone gives no
  // files. "." and ".." are listed because SUB is not the root.
  const Case cases[] = {
      {0, {"PLAIN.TXT", "RO.TXT"}},
      {dos::kHidden, {"HIDDEN.TXT", "PLAIN.TXT", "RO.TXT"}},
      {dos::kSystem | dos::kHidden, {"HIDDEN.TXT", "PLAIN.TXT", "RO.TXT", "SYSTEM.TXT"}},
      {dos::kDirectory, {".", "..", "INNER", "PLAIN.TXT", "RO.TXT"}},
      {dos::kVolume, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attr);
    EXPECT_EQ(find_all("SUB\\*.*", c.attr), c.names);
  }
  dos::FindData f;
  ASSERT_EQ(dos::find_first("SUB\\RO.TXT", 0, f), 0);
  EXPECT_EQ(f.attrib, dos::kReadOnly);
  EXPECT_EQ(dos::find_next(f), dos::kNoMoreFiles);
  // A missing folder is a different error from a search that has run out of names.
  EXPECT_EQ(dos::find_first("NODIR\\*.*", 0, f), dos::kPathNotFound);
}

TEST_F(DosTest, TwentyHandlesPerProcess) {
  tmp_.file("F.TXT", "x");
  std::vector<int> handles;
  for (;;) {
    auto h = dos::open("F.TXT", dos::kOpenRead);
    if (!h.ok()) {
      EXPECT_EQ(h.error, dos::kTooManyOpenFiles);
      break;
    }
    handles.push_back(h.value);
  }
  EXPECT_EQ(handles.size(), 15u);  // 20 less the five standard handles
  EXPECT_EQ(handles.front(), 5);
  // A closed handle's place must be free for the next open.
  dos::close(handles.back());
  EXPECT_TRUE(dos::open("F.TXT", dos::kOpenRead).ok());
  // 42 lies beyond the 20 handles a process can have.
  EXPECT_EQ(dos::close(42), dos::kInvalidHandle);
}

TEST_F(DosTest, ReadWriteSeekAndTruncate) {
  auto h = dos::create("DATA.BIN");
  ASSERT_TRUE(h.ok());
  const std::string text = "0123456789";
  EXPECT_EQ(dos::write(h.value,
                       std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
                .value,
            10u);
  // Four bytes back from the end of ten is position 6.
  EXPECT_EQ(dos::seek(h.value, -4, 2).value, 6u);
  EXPECT_EQ(dos::write(h.value, {}).value, 0u);  // a write of 0 bytes cuts the file here
  // The end is now at 6 instead of 10, so the cut has taken effect before the file is closed.
  EXPECT_EQ(dos::seek(h.value, 0, 2).value, 6u);
  dos::close(h.value);
  EXPECT_EQ(read_file("DATA.BIN"), "012345");
  // Modes 0, 1 and 2 are the only ones; 3 is refused before any question of access.
  EXPECT_EQ(dos::open("DATA.BIN", 3).error, dos::kInvalidAccess);
  auto r = dos::open("DATA.BIN", dos::kOpenRead);
  std::uint8_t b = 'z';
  // The file itself may be written; it is the mode of this handle that forbids it.
  EXPECT_EQ(dos::write(r.value, std::span(&b, 1)).error, dos::kAccessDenied);
  dos::close(r.value);
}

TEST_F(DosTest, FileErrorsAsDos) {
  tmp_.file("RO.TXT", "ro");
  tmp_.file("A.TXT", "a");
  tmp_.dir("FULL");
  tmp_.file("FULL/X.TXT");
  ASSERT_EQ(dos::set_attr("RO.TXT", dos::kReadOnly), 0);
  EXPECT_EQ(dos::open("MISSING.TXT", 0).error, dos::kFileNotFound);
  EXPECT_EQ(dos::open("NODIR\\MISSING.TXT", 0).error, dos::kPathNotFound);
  EXPECT_EQ(dos::open("RO.TXT", dos::kOpenWrite).error, dos::kAccessDenied);
  EXPECT_EQ(dos::create("RO.TXT").error, dos::kAccessDenied);
  EXPECT_EQ(dos::unlink("RO.TXT"), dos::kAccessDenied);
  EXPECT_EQ(dos::unlink("MISSING.TXT"), dos::kFileNotFound);
  EXPECT_EQ(dos::create_new("A.TXT").error, dos::kFileExists);
  EXPECT_EQ(dos::rename("A.TXT", "RO.TXT"), dos::kAccessDenied);  // never onto a file
  EXPECT_EQ(dos::rename("MISSING.TXT", "B.TXT"), dos::kFileNotFound);
  EXPECT_EQ(dos::rename("A.TXT", "FULL\\B.TXT"), 0);  // across folders of one drive
  EXPECT_EQ(read_file("FULL\\B.TXT"), "a");
  // An existing folder gives access denied, not the "file exists" that create_new gives for a
  // file.
  EXPECT_EQ(dos::mkdir("FULL"), dos::kAccessDenied);
  EXPECT_EQ(dos::mkdir("NODIR\\SUB"), dos::kPathNotFound);
  EXPECT_EQ(dos::rmdir("FULL"), dos::kAccessDenied);  // not empty
  EXPECT_EQ(dos::rmdir("NODIR"), dos::kPathNotFound);
  ASSERT_EQ(dos::chdir("FULL"), 0);
  // FULL still holds two files, yet the error is no longer access denied: being the current folder
  // is reported ahead of not being empty. The paths from here on start at the root because the
  // current folder has moved.
  EXPECT_EQ(dos::rmdir("\\FULL"), dos::kCurrentDirectory);
  // The read-only attribute has to go first, or the delete would be refused as it was above.
  ASSERT_EQ(dos::set_attr("\\RO.TXT", 0), 0);
  EXPECT_EQ(dos::unlink("\\RO.TXT"), 0);
}

TEST_F(DosTest, RenameAcrossDrivesIsRefused) {
  TempDir d;
  vm::Profile p;
  p.drives = {testing_support::fixed_drive('C', tmp_.path()),
              testing_support::fixed_drive('D', d.path())};
  boot(p);
  tmp_.file("A.TXT");
  // A rename only changes directory entries, so it cannot carry a file to another drive; the
  // caller must copy it.
  EXPECT_EQ(dos::rename("C:\\A.TXT", "D:\\A.TXT"), dos::kNotSameDevice);
}

TEST_F(DosTest, DateAndTimeRoundTrip) {
  // 1994-02-02 10:06:44, as DOS packs it.
  const std::uint32_t stamp = static_cast<std::uint32_t>((14 << 9 | 2 << 5 | 2)) << 16 |
                              static_cast<std::uint32_t>(10 << 11 | 6 << 5 | 22);
  // The date word holds 14 (years since 1980), month 2 and day 2; the time word holds 10, 6 and
  // 22, the seconds halved. An even second such as 44 comes back exactly, whereas an odd one would
  // lose a second.
  EXPECT_EQ(dos::pack_time(dos::unpack_time(stamp)), stamp);
  auto h = dos::create("STAMP.TXT");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(dos::set_ftime(h.value, stamp), 0);
  const std::uint8_t b = 'x';
  dos::write(h.value, std::span(&b, 1));  // written after: the stamp still holds
  dos::close(h.value);
  h = dos::open("STAMP.TXT", dos::kOpenRead);
  EXPECT_EQ(dos::get_ftime(h.value).value, stamp);
  dos::close(h.value);
  dos::FindData f;
  ASSERT_EQ(dos::find_first("STAMP.TXT", 0, f), 0);
  // The search gives as two words what get_ftime gives as one: the date is the high half and the
  // time the low half.
  EXPECT_EQ(f.date, stamp >> 16);
  EXPECT_EQ(f.time, stamp & 0xFFFF);
  EXPECT_EQ(f.size, 1u);
  // Before 1980 there is no DOS date: the earliest one is given.
  EXPECT_EQ(dos::pack_time(0), static_cast<std::uint32_t>(1 << 5 | 1) << 16);
}

TEST_F(DosTest, AttributesKeepHiddenSystemArchive) {
  tmp_.file("F.TXT");
  ASSERT_EQ(dos::set_attr("F.TXT", dos::kHidden | dos::kArchive | dos::kReadOnly), 0);
  auto a = dos::get_attr("F.TXT");
  ASSERT_TRUE(a.ok());
  // Only read-only is checked, as it lives in the host's permissions; the other two depend on
  // extended attributes.
  EXPECT_TRUE(a.value & dos::kReadOnly);
  struct stat st {};
  ::stat((tmp_ / "F.TXT").c_str(), &st);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
  // The directory attribute tells what an entry is and cannot be given to a file.
  EXPECT_EQ(dos::set_attr("F.TXT", dos::kDirectory), dos::kAccessDenied);
  // The root has no directory entry of its own whose attributes could be read.
  EXPECT_EQ(dos::get_attr("\\").error, dos::kFileNotFound);
  tmp_.dir("D");
  EXPECT_EQ(dos::get_attr("D").value & dos::kDirectory, dos::kDirectory);
}

// Adds diskette drives that can fail. A: starts empty and gets disk1_ through
// vm::swap_medium('A'); B: holds disk2_, write-protected; C: is the usual fixed drive.
class CriticalTest : public DosTest {
 protected:
  void SetUp() override {
    vm::Profile p;
    vm::DriveSpec a = testing_support::removable_drive('A', {"", disk1_.path().string()});
    vm::DriveSpec b = testing_support::removable_drive('B', {disk2_.path().string()});
    // Applies to DOS calls only; tests still put files on disk2_ through the host.
    b.read_only = true;
    p.drives = {a, b, testing_support::fixed_drive('C', tmp_.path())};
    boot(p);
    disk1_.file("ONE.TXT", "one");
    // The low byte of ax is the drive, 0 for A:. hardretn(2) goes back to the program with 2 as
    // the error of the failed call. That is also the number of kFileNotFound, so the tests look at
    // codes_ to know that the handler really ran.
    rt::harderr([this](int code, std::uint16_t ax, std::uint16_t, std::uint16_t) {
      codes_.push_back(code);
      drives_.push_back(ax & 0xFF);
      return rt::hardretn(2);
    });
  }
  TempDir disk1_, disk2_;
  // One entry for each critical error, in the order they came, so their number also shows that a
  // call raised no second one.
  std::vector<int> codes_, drives_;
};

TEST_F(CriticalTest, EmptyDriveIsNotReady) {
  // This 2 is the handler's answer; the 2 in codes_ below is the critical error for a drive that
  // is not ready.
  EXPECT_EQ(dos::open("A:\\ONE.TXT", 0).error, 2);
  EXPECT_EQ(codes_, std::vector<int>{2});
  EXPECT_EQ(drives_, std::vector<int>{0});
  // A: is drive 0 here but drive 1 for disk_free on the next line.
  EXPECT_EQ(dos::absolute_read_boot(0), 2);
  EXPECT_EQ(dos::disk_free(1).error, 2);
  ASSERT_TRUE(vm::swap_medium('A'));
  EXPECT_EQ(read_file("A:\\ONE.TXT"), "one");
  EXPECT_EQ(dos::absolute_read_boot(0), 0);
  // One each for the open, the boot sector and disk_free. The calls after the disk went in added
  // none.
  EXPECT_EQ(codes_.size(), 3u);
}

TEST_F(CriticalTest, WriteProtectedDrive) {
  disk2_.file("OLD.TXT", "old");
  EXPECT_EQ(dos::create("B:\\NEW.TXT").error, 2);
  EXPECT_EQ(dos::unlink("B:\\OLD.TXT"), 2);
  EXPECT_EQ(dos::mkdir("B:\\DIR"), 2);
  // Critical error 0 is write protection; create, unlink and mkdir each raise it once.
  EXPECT_EQ(codes_, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(drives_, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(read_file("B:\\OLD.TXT"), "old");  // reading is fine
  EXPECT_FALSE(fs::exists(disk2_ / "NEW.TXT"));
}

TEST_F(CriticalTest, WithoutAHandlerTheCallFailsWith83) {
  // Takes away the handler set in SetUp, so no one chooses the result and DOS's own error for a
  // failed critical error is given.
  rt::harderr(nullptr);
  EXPECT_EQ(dos::open("A:\\ONE.TXT", 0).error, dos::kFailOnInt24);
  EXPECT_EQ(dos::extended_error(), dos::kFailOnInt24);
}

TEST_F(CriticalTest, NotReadyForTheNextCalls) {
  // The disk goes in first, so that the fault set next is the only cause of the failures.
  vm::swap_medium('A');
  // The fault covers two accesses to A: and is then used up, so the third open succeeds.
  vm::machine().profile.not_ready.push_back({'A', 2});
  EXPECT_FALSE(dos::open("A:\\ONE.TXT", 0).ok());
  EXPECT_FALSE(dos::open("A:\\ONE.TXT", 0).ok());
  EXPECT_EQ(read_file("A:\\ONE.TXT"), "one");
  EXPECT_EQ(codes_, (std::vector<int>{2, 2}));
}

TEST_F(CriticalTest, ReadErrorAtAnOffset) {
  vm::swap_medium('A');
  disk1_.file("BIG.BIN", std::string(100, 'b'));
  // Byte 50 fails once, with critical error 0Bh. The first read ends at byte 39 and so does not
  // meet it.
  vm::machine().profile.read_errors.push_back({'A', "\\BIG.BIN", 50, 0x0B, 1});
  auto h = dos::open("A:\\BIG.BIN", 0);
  ASSERT_TRUE(h.ok());
  std::uint8_t buf[40];
  EXPECT_EQ(dos::read(h.value, buf).value, 40u);  // bytes 0-39
  EXPECT_EQ(dos::read(h.value, buf).error, 2);    // 40-79 holds the bad byte
  EXPECT_EQ(codes_, std::vector<int>{0x0B});
  // A full 40 bytes also shows that the failed read left the position at 40. Had it moved on to
  // 80, only 20 of the 100 bytes would be left.
  EXPECT_EQ(dos::read(h.value, buf).value, 40u);  // once only: a retry works
  dos::close(h.value);
}

TEST_F(CriticalTest, DiskFullAfterNBytes) {
  vm::machine().profile.disk_full.push_back({'C', 1000, 1});
  // The limit must show in the free space before anything is written, since a program may ask
  // first and then decide whether to copy.
  EXPECT_EQ(
      dos::disk_free(3).value.free_clusters * 512u * dos::disk_free(3).value.sectors_per_cluster <=
          1000,
      true);
  auto h = dos::create("C:\\OUT.BIN");
  ASSERT_TRUE(h.ok());
  std::vector<std::uint8_t> data(600, 'x');
  EXPECT_EQ(dos::write(h.value, data).value, 600u);
  // 1000 bytes less the 600 already written leaves 400.
  EXPECT_EQ(dos::write(h.value, data).value, 400u);  // a short write: the disk is full
  EXPECT_EQ(dos::write(h.value, data).value, 600u);  // the space was freed
  dos::close(h.value);
  // 600, 400 and 600: the short write's bytes stay in the file and the next write goes on behind
  // them.
  EXPECT_EQ(fs::file_size(tmp_ / "OUT.BIN"), 1600u);
}

// The kill fault ends the process as it starts the file operation after
// its count; reads do not count. What the operations before did is on the
// disk, nothing after.
TEST_F(DosTest, KillFaultBeforeTheNextFileOperation) {
  tmp_.file("OLD.TXT", "old");
  // Create, write and close are the three operations allowed. The read between them is not
  // counted, so the delete is the fourth and is not carried out.
  vm::machine().profile.kill = vm::KillFault{3};
  // The block runs in a child process, so the kill leaves this one alive to look at the disk. If
  // the fault did not strike, _Exit(0) would end the child normally and the check would fail.
  EXPECT_EXIT(
      {
        const auto h = dos::create("C:\\NEW.TXT");
        const std::uint8_t b[] = {'n'};
        dos::write(h.value, b);
        std::uint8_t r[1];
        dos::read(h.value, r);
        dos::close(h.value);
        dos::unlink("C:\\OLD.TXT");
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(testing_support::slurp(tmp_ / "NEW.TXT"), "n");
  EXPECT_EQ(testing_support::slurp(tmp_ / "OLD.TXT"), "old");
}

TEST_F(DosTest, DiskFreeGeometry) {
  vm::Profile p;
  auto c = testing_support::fixed_drive('C', tmp_.path());
  // 1457664 bytes are 2847 sectors of 512, few enough for clusters of one sector.
  c.total_bytes = 1457664;  // a 1.44M diskette
  c.free_bytes = 512 * 100;
  // Both drives may share a folder, as only their sizes and kinds are asked for.
  auto d = testing_support::fixed_drive('D', tmp_.path());
  d.total_bytes = 8ull << 30;  // larger than DOS can tell
  d.free_bytes = 6ull << 30;
  d.kind = vm::DriveKind::kRemote;
  p.drives = {c, d};
  boot(p);
  auto f = dos::disk_free(3).value;
  EXPECT_EQ(f.bytes_per_sector, 512);
  EXPECT_EQ(f.sectors_per_cluster, 1);
  EXPECT_EQ(f.total_clusters, 2847);
  EXPECT_EQ(f.free_clusters, 100);
  f = dos::disk_free(4).value;
  // With 64 sectors of 512 bytes, 65525 clusters come to just under 2 GB. Both 8 GB in all and 6
  // GB free are beyond that, so both counts stop at the same limit.
  EXPECT_EQ(f.sectors_per_cluster, 64);
  EXPECT_EQ(f.total_clusters, 65525);
  EXPECT_EQ(f.free_clusters, 65525);
  EXPECT_EQ(dos::disk_free(5).error, dos::kInvalidDrive);
  EXPECT_EQ(dos::ioctl_removable(3).value, 1);
  EXPECT_EQ(dos::ioctl_remote(4).value, 0x1000);
  EXPECT_EQ(dos::ioctl_remote(3).value, 0);
  EXPECT_EQ(dos::ioctl_removable(9).error, dos::kInvalidDrive);
}

TEST(DosNames, ValidNames) {
  struct Case {
    const char* name;
    bool valid;
  };
  // The limits are tried from both sides: eight and three letters pass, a ninth or a fourth does
  // not. A dot needs something before and after it, lower case is accepted, and bytes outside
  // ASCII are not.
  const Case cases[] = {{"INSTALL.DAT", true}, {"a.b", true},          {"12345678.123", true},
                        {"123456789", false},  {"A.1234", false},      {"A B.TXT", false},
                        {"A.B.C", false},      {".PROFILE", false},    {"NAME.", false},
                        {"~$%&.!@#", true},    {"caf\xc3\xa9", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(dos::is_dos_name(c.name), c.valid) << c.name;
}

}  // namespace

namespace {

// Every entry below a folder with its kind, mode and bytes.
std::map<std::string, std::string> tree(const fs::path& top) {
  // Keyed by the path below top, so two maps compare equal whatever order the host lists the
  // entries in.
  std::map<std::string, std::string> t;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    // lstat describes a link itself, not the file it leads to.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec);
    // Only regular files are read; opening a pipe here could wait for ever.
    if (e.is_regular_file()) what += " " + testing_support::slurp(e.path());
    t[fs::relative(e.path(), top).string()] = what;
  }
  return t;
}

// A view of the caller's characters and not a copy, so the text must outlive the call it is passed
// to.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST_F(DosTest, DeviceNamesAreDevicesNeverFiles) {
  tmp_.dir("SUB");
  std::string console;
  // Collects what is written to CON, to tell it from what NUL swallows.
  vm::machine().console_out = [&](std::string_view text) { console += text; };
  // Any extension, any directory, any case; creating or opening.
  for (const char* path : {"C:\\NUL", "C:\\SUB\\nul.txt", "C:\\CON", "C:\\SUB\\Con.Dat"}) {
    for (bool create : {true, false}) {
      auto h = create ? dos::create(path) : dos::open(path, dos::kOpenReadWrite);
      ASSERT_TRUE(h.ok()) << path;
      EXPECT_TRUE(dos::is_device(h.value));
      EXPECT_EQ(dos::write(h.value, bytes("x")).value, 1u) << path;
      dos::close(h.value);
    }
  }
  // Two CON paths, each created once and opened once, give four letters; the four written to NUL
  // leave no trace.
  EXPECT_EQ(console, "xxxx");
  EXPECT_EQ(read_file("C:\\NUL"), "");
  for (const char* path : {"C:\\AUX", "C:\\PRN.TXT", "C:\\SUB\\COM1", "C:\\COM4.X", "C:\\LPT1",
                           "C:\\LPT3.BIN", "C:\\CLOCK$"}) {
    auto h = dos::create(path);
    ASSERT_TRUE(h.ok()) << path;
    auto w = dos::write(h.value, bytes("x"));
    // Opening such a device works and only writing fails. No critical error handler is set here,
    // so the result is 83.
    EXPECT_EQ(w.error, dos::kFailOnInt24) << path;  // nothing attached
    dos::close(h.value);
    EXPECT_NE(dos::mkdir(path), 0) << path;
  }
  // The folder before a device name must still exist.
  EXPECT_EQ(dos::create("C:\\NOWHERE\\NUL").error, dos::kPathNotFound);
  EXPECT_FALSE(dos::is_device_name("NULL"));
  EXPECT_FALSE(dos::is_device_name("COM5"));
  EXPECT_EQ(tree(tmp_.path()).size(), 1u);  // SUB alone
}

TEST_F(DosTest, AHostFileWithADeviceNameIsNeitherListedNorOpened) {
  tmp_.file("aux.txt", "host");
  tmp_.file("A.TXT", "a");
  EXPECT_EQ(find_all("C:\\*.*"), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(read_file("C:\\AUX.TXT"), "");  // the device, with nothing attached
  // Deleting must not fall through to the host file of the same name.
  EXPECT_EQ(dos::unlink("C:\\AUX.TXT"), dos::kFileNotFound);
  EXPECT_EQ(testing_support::slurp(tmp_ / "aux.txt"), "host");
}

TEST_F(DosTest, OnlyRegularHostFilesAreDosFiles) {
  tmp_.file("A.TXT", "a");
  // The name is valid 8.3, so only the kind of the entry can keep it out of the listing.
  ASSERT_EQ(::mkfifo((tmp_ / "FIFO").c_str(), 0644), 0);
  // Held open at both ends here, so that a wrong open cannot wait for ever.
  const int keep = ::open((tmp_ / "FIFO").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(keep, 0);
  EXPECT_EQ(find_all("C:\\*.*"), std::vector<std::string>{"A.TXT"});
  for (int mode : {dos::kOpenRead, dos::kOpenWrite, dos::kOpenReadWrite}) {
    EXPECT_EQ(dos::open("C:\\FIFO", mode).error, dos::kAccessDenied) << mode;
  }
  EXPECT_EQ(dos::create("C:\\FIFO").error, dos::kAccessDenied);
  ::close(keep);
}

TEST_F(DosTest, ADryRunChangesNothingAndNotesEachChange) {
  tmp_.file("OLD/A.TXT", "old");
  tmp_.file("KEEP.TXT", "keep");
  tmp_.dir("EMPTY");
  // Taken after the files are laid out and before the dry run begins, for the comparison at the
  // end.
  const auto before = tree(tmp_.path());
  dryrun::set_active(true);
  EXPECT_EQ(dos::unlink("C:\\OLD\\A.TXT"), 0);
  EXPECT_EQ(dos::rmdir("C:\\EMPTY"), 0);
  // Made levels are there for the calls after them.
  EXPECT_EQ(dos::mkdir("C:\\NEW"), 0);
  EXPECT_EQ(dos::chdir("C:\\NEW"), 0);
  EXPECT_EQ(dos::mkdir("SUB"), 0);
  // The folder exists only in the dry run, yet making it again is refused as on a real drive. The
  // refused call is not noted.
  EXPECT_EQ(dos::mkdir("C:\\NEW\\SUB"), dos::kAccessDenied);
  auto h = dos::create("C:\\NEW\\SUB\\X.TMP");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(dos::write(h.value, bytes("made")).value, 4u);
  dos::close(h.value);
  EXPECT_EQ(read_file("C:\\NEW\\SUB\\X.TMP"), "made");
  // The file was made in this dry run, so no rename is noted: its write is noted under the final
  // name. KEEP.TXT below is on the drive, so its rename is noted separately.
  EXPECT_EQ(dos::rename("C:\\NEW\\SUB\\X.TMP", "C:\\NEW\\SUB\\X.TXT"), 0);
  // A file on the drive: read as it is, written in the dry run's copy.
  h = dos::open("C:\\KEEP.TXT", dos::kOpenReadWrite);
  ASSERT_TRUE(h.ok());
  dos::seek(h.value, 0, 2);
  dos::write(h.value, bytes("+"));
  dos::close(h.value);
  EXPECT_EQ(read_file("C:\\KEEP.TXT"), "keep+");
  EXPECT_EQ(dos::set_attr("C:\\KEEP.TXT", dos::kReadOnly | dos::kArchive), 0);
  EXPECT_EQ(dos::rename("C:\\KEEP.TXT", "C:\\KEPT.TXT"), 0);
  // Programs to be run go into the same list as the file changes, so the order of everything is
  // kept.
  dryrun::note("run", "CARDSET", "4 220");
  dryrun::set_line_source(nullptr);
  std::vector<std::string> noted;
  for (const auto& a : dryrun::actions()) {
    noted.push_back(a.kind + " " + a.target + (a.detail.empty() ? "" : " " + a.detail));
  }
  // Create, write and close together give one "write" for a file. Reads, seeks and chdir change
  // nothing and are not listed. "RA" stands for read-only and archive.
  const std::vector<std::string> expected = {"delete C:\\OLD\\A.TXT",
                                             "rmdir C:\\EMPTY",
                                             "mkdir C:\\NEW",
                                             "mkdir C:\\NEW\\SUB",
                                             "write C:\\NEW\\SUB\\X.TXT",
                                             "write C:\\KEEP.TXT",
                                             "attrib C:\\KEEP.TXT RA",
                                             "rename C:\\KEEP.TXT C:\\KEPT.TXT",
                                             "run CARDSET 4 220"};
  EXPECT_EQ(noted, expected);
  dryrun::set_active(false);
  // Modes, dates and bytes must all be as before, not just the names.
  EXPECT_EQ(tree(tmp_.path()), before);
}

TEST_F(DosTest, ADryRunStartsNoProgram) {
  dryrun::set_active(true);
  EXPECT_EQ(rt::system("touch ../outside"), 0);
  EXPECT_EQ(rt::spawnvp(rt::P_WAIT, "TREEDEL", {"TREEDEL", "C:\\", "*.*"}), 0);
  // Unlike the programs above, this is noted and also carried out, because later steps of the run
  // may read the variable.
  EXPECT_EQ(rt::putenv("BLASTER=A220"), 0);
  EXPECT_EQ(rt::getenv("BLASTER"), "A220");  // the run's own memory
  ASSERT_EQ(dryrun::actions().size(), 3u);
  // The program's name is the target, so the detail leaves out the first argument and keeps only
  // the rest.
  EXPECT_EQ(dryrun::actions()[1].detail, "C:\\ *.*");
  dryrun::set_active(false);
  EXPECT_FALSE(fs::exists(tmp_.path().parent_path() / "outside"));
}

}  // namespace

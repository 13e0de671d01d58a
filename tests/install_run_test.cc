// Whole installations: disk sets built by diskpack from source files made
// here, INSTALL.DAT scripts with CR LF and with LF line ends, key scripts
// that answer the questions and change the disks; every installed file is
// checked against its source (bytes, DOS date and time, name).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/test_support.h"
#include "tests/installer_run.h"

namespace {

namespace fs = std::filesystem;
using installer_run::Outcome;
using testing_support::slurp;

constexpr std::time_t kSourceTime = 1710000000;  // 2024-03-09, an even second

// Bytes that do not compress.
std::string noise(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 7;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

std::string text(std::size_t n, const std::string& word) {
  std::string s;
  while (s.size() < n) s += word + " " + std::to_string(s.size()) + "\r\n";
  return s;
}

// CRC-16 as the installer checks files: polynomial 1021h, from FFFFh.
std::string crc16(const std::string& data) {
  std::uint16_t crc = 0xFFFF;
  for (const char c : data) {
    crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(c) << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return std::to_string(crc);
}

// The local date and time of a host file, as the result file writes it.
std::string host_date(const fs::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  const std::time_t t = st.st_mtime;
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return buf;
}

class InstallRun : public ::testing::TestWithParam<bool> {
 protected:
  InstallRun() {
    for (const fs::path& p : {src_, c_}) fs::create_directories(p);
  }

  // A source file, dated kSourceTime plus `n` × 2 seconds.
  void source(const std::string& name, const std::string& data) {
    const fs::path p = src_ / name;
    std::ofstream(p, std::ios::binary) << data;
    const utimbuf t{kSourceTime, kSourceTime + 2 * static_cast<std::time_t>(sources_++)};
    ::utime(p.c_str(), &t);
  }

  // Builds the disk set from the manifest's disks; gives diskpack's
  // @DefineDisk blocks.
  std::string build(const std::string& disks, const std::string& disk_size = "\"1.44M\"") {
    const fs::path manifest = tmp_ / "diskset.toml";
    std::ofstream(manifest) << "name = \"Demo\"\nversion = \"1.0\"\ndisk_size = " << disk_size
                            << "\n"
                            << disks;
    const std::string cmd = (testing_support::bin_dir() / "diskpack").string() + " build " +
                            manifest.string() + " " + disks_.string() + " --script " +
                            (tmp_ / "blocks.txt").string() + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (int n = 1; fs::exists(disk(n)); ++n) disk_count_ = n;
    return slurp(tmp_ / "blocks.txt");
  }
  fs::path disk(int n) const { return disks_ / ("DISK" + std::to_string(n)); }

  // The script on disk 1, with the line ends of this run.
  void script(std::string text) {
    text = std::regex_replace(text, std::regex("\r?\n"), GetParam() ? "\r\n" : "\n");
    std::ofstream(disk(1) / "INSTALL.DAT", std::ios::binary) << text;
  }

  // Runs the installer: A: holds the disks and then an empty slot, C: the
  // folder c, B: two blank floppies.
  Outcome run(const std::string& keys, std::vector<std::string> more = {}) {
    std::string media = "A=";
    for (int n = 1; n <= disk_count_; ++n) media += disk(n).string() + ",";
    for (const char* o : {"o1", "o2"}) fs::create_directories(tmp_ / o);
    std::vector<std::string> args = {
        "--floppy",    media,
        "--floppy",    "B=" + (tmp_ / "o1").string() + "," + (tmp_ / "o2").string(),
        "--drive",     "C=" + c_.string(),
        "--keys-text", keys};
    args.insert(args.end(), more.begin(), more.end());
    return installer_run::run(args, tmp_ / "screens.txt");
  }

  // The file `dest` (a host path below C:'s folder or another) is the
  // source `name`: same bytes, same DOS date and time, an upper-case name.
  void expect_installed(const fs::path& dest, const std::string& name) const {
    SCOPED_TRACE(dest.string());
    ASSERT_TRUE(fs::exists(dest));
    EXPECT_EQ(slurp(dest), slurp(src_ / name));
    struct stat a {
    }, b{};
    ::stat((src_ / name).c_str(), &a);
    ::stat(dest.c_str(), &b);
    EXPECT_EQ(a.st_mtime / 2 * 2, b.st_mtime);
    EXPECT_EQ(dest.filename().string(), name);
  }
  // The run's result file (--result), read as JSON.
  std::map<std::string, std::string> result() const {
    return installer_run::read_result(tmp_ / "result.json");
  }
  std::vector<std::string> result_option() const {
    return {"--result", (tmp_ / "result.json").string()};
  }
  // The result file names the installed file `dest` (DOS path) with the
  // source's size, CRC and date, as its entry `n`.
  void expect_written(const std::map<std::string, std::string>& result, int n,
                      const std::string& dest, const std::string& name) const {
    const std::string at = "files_written." + std::to_string(n) + ".";
    SCOPED_TRACE(at + dest);
    const std::string data = slurp(src_ / name);
    EXPECT_EQ(result.at(at + "path"), dest);
    EXPECT_EQ(result.at(at + "size"), std::to_string(data.size()));
    EXPECT_EQ(result.at(at + "crc16"), crc16(data));
    EXPECT_EQ(result.at(at + "date"), host_date(src_ / name));
  }
  static bool shown(const Outcome& r, const std::string& text) {
    for (const auto& s : r.screens) {
      if (s.find(text) != std::string::npos) return true;
    }
    return false;
  }

  testing_support::TempDir tmp_;
  fs::path src_ = tmp_ / "src", disks_ = tmp_ / "disks", c_ = tmp_ / "c";
  int disk_count_ = 0;
  int sources_ = 0;
};

const std::string kHeader =
    "@DefineProject\n  @Name = \"Demo\"\n  @Version = \"1.0\"\n  @OutDrive = C\n"
    "  @Subdir = \"\\\\DEMO\"\n@EndProject\n";

// Three disks: plain files, a library of compressed and stored members, a
// compressed file split over all three disks, and songs picked from a
// library by a wildcard entry.
TEST_P(InstallRun, ThreeDisksWithASplitFileAndWildcards) {
  source("README.TXT", text(900, "readme"));
  source("A.SYS", text(3000, "driver a"));
  source("B.SYS", noise(2000, 1));
  source("NOTES.TXT", text(500, "notes"));
  source("BIG.DAT", noise(26000, 2));
  source("TOOL.COM", noise(300, 3));
  for (const char* s : {"S1.MID", "S2.MID", "S3.MID"}) source(s, text(700, s));
  std::string blocks = build(
      "[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/README.TXT\"]\n"
      "compressed = [\"src/BIG.DAT\"]\n"
      "[[disk.library]]\nname = \"DRV.RED\"\nmembers = [\"src/A.SYS\", \"src/B.SYS\"]\n"
      "stored = [\"src/NOTES.TXT\"]\n"
      "[[disk]]\nlabel = \"Disk 2\"\n"
      "[[disk]]\nlabel = \"Disk 3\"\nfiles = [\"src/TOOL.COM\"]\n"
      "[[disk.library]]\nname = \"SONGS.RED\"\nmembers = [\"src/S*.MID\"]\n",
      "12000");
  ASSERT_EQ(disk_count_, 3);
  ASSERT_NE(blocks.find("@BeginLib BIG.RED"), std::string::npos) << blocks;  // on disk 2
  // The songs by a wildcard entry, into a folder of their own.
  blocks = std::regex_replace(blocks, std::regex("@File S[23].MID[^\n]*\n"), "");
  blocks =
      std::regex_replace(blocks, std::regex("@File S1.MID[^\n]*"), "@File S?.MID @Out SONGS\\*.*");
  script(kHeader + blocks);
  const Outcome r = run("{swap A}x{swap A}x");
  EXPECT_EQ(r.code, 0) << (r.screens.empty() ? "" : r.screens.back());
  const fs::path demo = c_ / "DEMO";
  for (const char* f : {"README.TXT", "A.SYS", "B.SYS", "NOTES.TXT", "BIG.DAT", "TOOL.COM"}) {
    expect_installed(demo / f, f);
  }
  for (const char* s : {"S1.MID", "S2.MID", "S3.MID"}) expect_installed(demo / "SONGS" / s, s);
  EXPECT_TRUE(shown(r, "\"Disk 2\" version: 1.0 in drive A:"));
  EXPECT_TRUE(shown(r, "\"Disk 3\" version: 1.0 in drive A:"));
}

// A split file whose next part lies on a disk the script leaves out: the
// error names the file and the disk it came from.
TEST_P(InstallRun, SplitFileWhoseNextDiskTheScriptLeavesOut) {
  source("BIG.DAT", noise(26000, 2));
  std::string blocks =
      build("[[disk]]\nlabel = \"Disk 1\"\ncompressed = [\"src/BIG.DAT\"]\n", "12000");
  ASSERT_GE(disk_count_, 2);
  script(kHeader + blocks.substr(0, blocks.find("@DefineDisk", 1)));
  const Outcome r = run("{Esc}");
  EXPECT_TRUE(shown(r, "Split file BIG.DAT goes on after disk \"Disk 1\": the script defines no"))
      << (r.screens.empty() ? r.err : r.screens.back());
  EXPECT_FALSE(fs::exists(c_ / "DEMO" / "BIG.DAT"));
}

// The overwrite rules and appending, on files already on C:.
TEST_P(InstallRun, OverwriteRulesAndAppend) {
  const fs::path demo = c_ / "DEMO";
  fs::create_directories(demo);
  for (const char* f : {"KEEP.TXT", "ASKNO.TXT", "ASKYES.TXT", "SHORT.TXT"}) {
    std::ofstream(demo / f) << text(5000, "old");
  }
  std::ofstream(demo / "LOG.TXT", std::ios::binary) << "first line\r\n";
  for (const char* f : {"KEEP.TXT", "ASKNO.TXT", "ASKYES.TXT", "SHORT.TXT", "MORE.TXT"}) {
    source(f, text(40, f));
  }
  build(
      "[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/KEEP.TXT\", \"src/ASKNO.TXT\", "
      "\"src/ASKYES.TXT\", \"src/SHORT.TXT\", \"src/MORE.TXT\"]\n");
  script(kHeader +
         "@DefineDisk\n  @Label = \"Disk 1\"\n"
         "  @File KEEP.TXT @NoOverwrite\n"
         "  @File ASKNO.TXT @AskOverwrite\n"
         "  @File ASKYES.TXT @AskOverwrite\n"
         "  @File SHORT.TXT\n"
         "  @File MORE.TXT @AppendTo LOG.TXT\n"
         "@EndDisk\n");
  const Outcome r = run("ny", result_option());
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.screens.size(), 2u);
  EXPECT_NE(r.screens[0].find("The file \"C:\\DEMO\\ASKNO.TXT\" already exists"), std::string::npos)
      << r.screens[0];
  EXPECT_EQ(slurp(demo / "KEEP.TXT"), text(5000, "old"));
  EXPECT_EQ(slurp(demo / "ASKNO.TXT"), text(5000, "old"));
  expect_installed(demo / "ASKYES.TXT", "ASKYES.TXT");
  expect_installed(demo / "SHORT.TXT", "SHORT.TXT");
  EXPECT_EQ(slurp(demo / "LOG.TXT"), "first line\r\n" + text(40, "MORE.TXT"));
  // The result file: what was kept and why, the answers, the files written.
  const auto result = this->result();
  EXPECT_EQ(result.at("ending"), "finished");
  EXPECT_EQ(result.at("files_kept.0.path"), "C:\\DEMO\\KEEP.TXT");
  EXPECT_EQ(result.at("files_kept.0.why"), "no-overwrite");
  EXPECT_EQ(result.at("files_kept.1.path"), "C:\\DEMO\\ASKNO.TXT");
  EXPECT_EQ(result.at("files_kept.1.why"), "answered-no");
  EXPECT_FALSE(result.contains("files_kept.2.path"));
  EXPECT_EQ(result.at("answers.0.kind"), "yes-no");
  EXPECT_EQ(result.at("answers.0.prompt"),
            "The file \"C:\\DEMO\\ASKNO.TXT\" already exists\\nand is about to be "
            "overwritten.\\n\\nOverwrite (Y/N)?");
  EXPECT_EQ(result.at("answers.0.answer"), "no");
  EXPECT_EQ(result.at("answers.1.answer"), "yes");
  expect_written(result, 0, "C:\\DEMO\\ASKYES.TXT", "ASKYES.TXT");
  expect_written(result, 1, "C:\\DEMO\\SHORT.TXT", "SHORT.TXT");
  EXPECT_EQ(result.at("files_written.2.path"), "C:\\DEMO\\LOG.TXT");
  EXPECT_EQ(result.at("files_written.2.size"), std::to_string(slurp(demo / "LOG.TXT").size()));
  EXPECT_EQ(result.at("files_written.2.crc16"), crc16(slurp(demo / "LOG.TXT")));
  EXPECT_EQ(result.at("system_files"), "[]");
}

// Output to floppies in B:: each labelled output disk is taken blank and
// gets its DISK.ID.
TEST_P(InstallRun, TwoLabelledOutputFloppies) {
  source("ONE.TXT", text(3000, "one"));
  source("TWO.TXT", text(4000, "two"));
  build("[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/ONE.TXT\", \"src/TWO.TXT\"]\n");
  std::string header = kHeader;
  header.replace(header.find("@OutDrive = C"), 13, "@OutDrive = B");
  script(header +
         "@DefineDisk\n  @Label = \"Disk 1\"\n"
         "  @File ONE.TXT @Out \"Out 1\":ONE.TXT\n"
         "  @File TWO.TXT @Out \"Out 2\":TWO.TXT\n"
         "@EndDisk\n");
  const Outcome r = run("x{swap B}x");
  EXPECT_EQ(r.code, 0) << (r.screens.empty() ? "" : r.screens.back());
  expect_installed(tmp_ / "o1" / "DEMO" / "ONE.TXT", "ONE.TXT");
  expect_installed(tmp_ / "o2" / "DEMO" / "TWO.TXT", "TWO.TXT");
  EXPECT_EQ(slurp(tmp_ / "o1" / "DISK.ID"), "Demo\r\n1.0\r\nOut 1\r\n");
  EXPECT_EQ(slurp(tmp_ / "o2" / "DISK.ID"), "Demo\r\n1.0\r\nOut 2\r\n");
  EXPECT_TRUE(shown(r, "the disk in drive B: as the \"Out 1\" disk."));
  EXPECT_TRUE(shown(r, "disk \"Out 2\", and place it in drive B:."));
}

// The output disk fills in the middle of a file; the user makes room and
// retries; the file goes on where it stopped.
TEST_P(InstallRun, FullOutputDiskRetried) {
  source("BIG.DAT", noise(30000, 5));
  build("[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/BIG.DAT\"]\n");
  script(kHeader + "@DefineDisk\n  @Label = \"Disk 1\"\n  @File BIG.DAT\n@EndDisk\n");
  std::ofstream(tmp_ / "machine.toml")
      << "[[fault.disk_full]]\ndrive = \"C\"\nafter = 12000\ntimes = 1\n";
  const Outcome r = run("r", {"--machine", (tmp_ / "machine.toml").string()});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(shown(r, "Unable to write file"));
  expect_installed(c_ / "DEMO" / "BIG.DAT", "BIG.DAT");
}

// The pass asks for disk 2: disk 1 is still in the drive, then the drive is
// empty, then disk 2 comes; Esc at the request ends the run.
TEST_P(InstallRun, InputDiskRequests) {
  source("ONE.TXT", text(100, "one"));
  source("TWO.TXT", text(100, "two"));
  build(
      "[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/ONE.TXT\"]\n"
      "[[disk]]\nlabel = \"Disk 2\"\nfiles = [\"src/TWO.TXT\"]\n");
  script(kHeader +
         "@DefineDisk\n  @Label = \"Disk 1\"\n  @File ONE.TXT\n@EndDisk\n"
         "@DefineDisk\n  @Label = \"Disk 2\"\n  @File TWO.TXT\n@EndDisk\n");
  Outcome r = run("x{media A 3}x{media A 2}r", result_option());
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.screens.size(), 3u);
  EXPECT_NE(r.screens[1].find("Please place the Master Distribution Disk labeled"),
            std::string::npos);
  EXPECT_NE(r.screens[2].find("Unable to read disk ID file \"A:\\DISK.ID\""), std::string::npos)
      << r.screens[2];
  expect_installed(c_ / "DEMO" / "TWO.TXT", "TWO.TXT");
  auto result = this->result();
  EXPECT_EQ(result.at("ending"), "finished");
  EXPECT_EQ(result.at("exit_code"), "0");
  expect_written(result, 0, "C:\\DEMO\\ONE.TXT", "ONE.TXT");
  expect_written(result, 1, "C:\\DEMO\\TWO.TXT", "TWO.TXT");
  // Disk 1 was in the drive; disk 2 was asked for.
  EXPECT_EQ(result.at("disks.0.kind"), "input");
  EXPECT_EQ(result.at("disks.0.drive"), "A");
  EXPECT_EQ(result.at("disks.0.label"), "Disk 1");
  EXPECT_EQ(result.at("disks.0.asked"), "false");
  EXPECT_EQ(result.at("disks.0.inserted"), "true");
  EXPECT_EQ(result.at("disks.1.label"), "Disk 2");
  EXPECT_EQ(result.at("disks.1.asked"), "true");
  EXPECT_EQ(result.at("disks.1.inserted"), "true");
  fs::remove_all(c_ / "DEMO");
  r = run("{Esc}x", result_option());
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(shown(r, "Execution terminated."));
  EXPECT_TRUE(fs::exists(c_ / "DEMO" / "ONE.TXT"));
  EXPECT_FALSE(fs::exists(c_ / "DEMO" / "TWO.TXT"));
  // Esc at the disk request: the user stopped the run.
  result = this->result();
  EXPECT_EQ(result.at("ending"), "escape");
  EXPECT_EQ(result.at("exit_code"), "3");
  EXPECT_EQ(result.at("disks.1.label"), "Disk 2");
  EXPECT_EQ(result.at("disks.1.asked"), "true");
  EXPECT_EQ(result.at("disks.1.inserted"), "false");
  expect_written(result, 0, "C:\\DEMO\\ONE.TXT", "ONE.TXT");
  EXPECT_FALSE(result.contains("files_written.1.path"));
}

// Every way a run ends is named in the result file, with the exit code the
// run gives: a failure never 0 but the return value or 1, an ending the
// user or the script chose the return value or 3, a run that completed the
// return value as it is.
TEST_P(InstallRun, ResultFileNamesHowTheRunEnded) {
  source("ONE.TXT", text(100, "one"));
  source("BIG.TXT", text(60000, "big"));
  const std::string blocks = build(
      "[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/ONE.TXT\"]\n"
      "[[disk.library]]\nname = \"LIB.RED\"\nmembers = [\"src/BIG.TXT\"]\n");
  const std::string one_damaged =
      "@DefineDisk\n  @Label = \"Disk 1\"\n  @File ONE.TXT @CRC 1\n@EndDisk\n";
  std::ofstream(tmp_ / "full.toml")
      << "[[fault.disk_full]]\ndrive = \"C\"\nafter = 1000\ntimes = 0\n";
  const std::vector<std::string> disk_full = {"--machine", (tmp_ / "full.toml").string()};
  // The file it replaces leaves room enough by the space check; the disk
  // then fills in the middle of the new one.
  fs::create_directories(c_ / "DEMO");
  std::ofstream(c_ / "DEMO" / "BIG.TXT") << text(61000, "old");
  const std::string pause = "@Display\nWait here. @Pause\n@EndDisplay\n";
  struct Case {
    std::string body, keys, ending;
    int code;
    std::string line, message;
    std::vector<std::string> more = {};
  };
  const Case cases[] = {
      {pause + "@ReturnValue(3)\n", "x", "finished", 3, "", ""},
      {pause + "@Exit\n", "x", "exit", 255, "10", ""},
      {"@ReturnValue(4)\n" + pause, "", "keys-used-up", 124, "9", ""},
      {"@ReturnValue(5)\n@Bogus\n", "{Esc}", "error", 5, "8",
       "Line: 8 Syntax Error: \\n\"@BOGUS\" was not expected"},
      {"@Bogus\n", "{Esc}", "error", 1, "7",
       "Line: 7 Syntax Error: \\n\"@BOGUS\" was not expected"},
      // 256 would reach the host as 0.
      {"@ReturnValue(256)\n@Bogus\n", "{Esc}", "error", 1, "8",
       "Line: 8 Syntax Error: \\n\"@BOGUS\" was not expected"},
      {"@ReturnValue(256)\n", "", "finished", 0, "", ""},
      {one_damaged, "nx", "error", 1, "", "File damage has been detected: C:\\DEMO\\ONE.TXT"},
      {blocks, "{Esc}", "error", 1, "",
       "Can't write output data during decompression phase\\nFile: C:\\DEMO\\BIG.TXT\\n"
       "The disk was full: 59110 bytes were missing.",
       disk_full},
      {pause, "{Ctrl+C}y", "break", 3, "", ""},
      {"@ReturnValue(9)\n" + pause, "{Ctrl+C}y", "break", 9, "", ""},
      {"@Reboot()\n", "x", "reboot", 125, "7", ""},
      {"@Reboot()\n", "{Esc}x", "escape", 3, "7", ""},
      {"@ReturnValue(6)\n@Reboot()\n", "{Esc}", "escape", 6, "8", ""},
      {"@Abort\n", "x", "abort", 3, "7", ""},
      {"LOOP:\n@Goto LOOP\n", "", "timeout", 124, "", "", {"--timeout", "0.5"}},
      // A bad key script is refused before the run, and says so.
      {pause, "x{Bogus}", "error", 2, "", "key script: line 1: unknown key or command {Bogus}"},
      {pause, "x{media A 9}", "error", 2, "",
       "key script: {media A 9}: drive A: has no such removable medium"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    script(kHeader + c.body);
    fs::remove(tmp_ / "result.json");
    std::vector<std::string> options = result_option();
    options.insert(options.end(), c.more.begin(), c.more.end());
    const Outcome r = run(c.keys, options);
    EXPECT_EQ(r.code, c.code) << (r.screens.empty() ? r.err : r.screens.back());
    const auto result = this->result();
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result.at("program"), "diskset-install");
    EXPECT_EQ(result.at("ending"), c.ending);
    EXPECT_EQ(result.at("exit_code"), std::to_string(c.code));
    if (!c.line.empty()) {
      EXPECT_EQ(result.at("line"), c.line);
    }
    EXPECT_EQ(result.at("message"), c.message.empty() ? "null" : c.message);
    if (c.code == 2) {
      EXPECT_TRUE(r.screens.empty()) << r.screens.front();
    }
  }
  // A result file that cannot be written is refused before anything runs.
  const Outcome r = run("x", {"--result", (tmp_ / "none" / "result.json").string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--result"), std::string::npos) << r.err;
  EXPECT_TRUE(r.screens.empty());
}

// Immediate mode: the disk in the drive is installed while its block is
// read; the next disk is planned and installed after the script.
TEST_P(InstallRun, ImmediateMode) {
  source("ONE.TXT", text(7000, "one"));
  source("A.SYS", text(3000, "a"));
  source("B.SYS", noise(900, 6));
  source("TWO.TXT", text(100, "two"));
  std::string blocks = build(
      "[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/ONE.TXT\"]\n"
      "[[disk.library]]\nname = \"DRV.RED\"\nmembers = [\"src/A.SYS\", \"src/B.SYS\"]\n"
      "[[disk]]\nlabel = \"Disk 2\"\nfiles = [\"src/TWO.TXT\"]\n");
  blocks = std::regex_replace(blocks, std::regex("(@BeginLib DRV.RED\n)(.|\n)*?(\\s*@EndLib)"),
                              "$1      @File *.SYS @Out DRIVERS\\*.*$3");
  script(kHeader + "@IMMEDIATE = 1\n" + blocks +
         "@Display\nThe script ends here. @Pause\n@EndDisplay\n");
  const Outcome r = run("x{swap A}x");
  EXPECT_EQ(r.code, 0) << (r.screens.empty() ? "" : r.screens.back());
  ASSERT_GE(r.screens.size(), 2u);
  // Disk 1's files were there before the script's end.
  EXPECT_NE(r.screens[0].find("Writing: C:\\DEMO\\DRIVERS\\B.SYS"), std::string::npos)
      << r.screens[0];
  expect_installed(c_ / "DEMO" / "ONE.TXT", "ONE.TXT");
  expect_installed(c_ / "DEMO" / "DRIVERS" / "A.SYS", "A.SYS");
  expect_installed(c_ / "DEMO" / "DRIVERS" / "B.SYS", "B.SYS");
  expect_installed(c_ / "DEMO" / "TWO.TXT", "TWO.TXT");
}

// Immediate mode with a file split over two disks: the script reads on to
// the next disk's block, which names the continuation; a display between
// the blocks asks for the disk.
TEST_P(InstallRun, ImmediateModeSplitFile) {
  source("A.TXT", text(300, "a"));
  source("BIG.DAT", noise(20000, 7));
  source("B.TXT", text(200, "b"));
  std::string blocks = build(
      "[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/A.TXT\"]\ncompressed = [\"src/BIG.DAT\"]\n"
      "[[disk]]\nlabel = \"Disk 2\"\nfiles = [\"src/B.TXT\"]\n",
      "12000");
  ASSERT_EQ(disk_count_, 2);
  const std::size_t second = blocks.find("@DefineDisk", 1);
  blocks.insert(second, "@Display\nPlease put disk 2 in drive A:.\n@Pause\n@EndDisplay\n");
  script(kHeader + "@IMMEDIATE = 1\n" + blocks);
  const Outcome r = run("{swap A}x");
  EXPECT_EQ(r.code, 0) << (r.screens.empty() ? "" : r.screens.back());
  ASSERT_EQ(r.screens.size(), 1u);
  EXPECT_NE(r.screens[0].find("Please put disk 2 in drive A:."), std::string::npos);
  for (const char* f : {"A.TXT", "BIG.DAT", "B.TXT"}) expect_installed(c_ / "DEMO" / f, f);
}

// Faults in the middle of whole installations. In each, the files before
// the fault are whole, the file it hit is whole or absent, and nothing is
// written twice.

// The output disk fills for good in the middle of a file: the user gives
// up; no partial file is left. (Retried: FullOutputDiskRetried.)
TEST_P(InstallRun, FullOutputDiskAbandoned) {
  source("FIRST.TXT", text(2000, "first"));
  source("BIG.DAT", noise(30000, 5));
  build("[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/FIRST.TXT\", \"src/BIG.DAT\"]\n");
  script(kHeader +
         "@DefineDisk\n  @Label = \"Disk 1\"\n  @File FIRST.TXT\n  @File BIG.DAT\n@EndDisk\n");
  std::ofstream(tmp_ / "machine.toml")
      << "[[fault.disk_full]]\ndrive = \"C\"\nafter = 12000\ntimes = 0\n";
  const Outcome r = run("{Esc}x", {"--machine", (tmp_ / "machine.toml").string()});
  EXPECT_EQ(r.code, 1);  // no room for the write: a failure
  EXPECT_TRUE(shown(r, "Unable to write file"));
  expect_installed(c_ / "DEMO" / "FIRST.TXT", "FIRST.TXT");
  EXPECT_FALSE(fs::exists(c_ / "DEMO" / "BIG.DAT"));
}

// A write-protected output floppy: the error is offered for retry, still
// protected it comes back; Esc ends the run and nothing is on the floppy.
TEST_P(InstallRun, WriteProtectedOutputFloppy) {
  source("ONE.TXT", text(3000, "one"));
  build("[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/ONE.TXT\"]\n");
  std::string header = kHeader;
  header.replace(header.find("@OutDrive = C"), 13, "@OutDrive = B");
  script(header +
         "@DefineDisk\n  @Label = \"Disk 1\"\n  @File ONE.TXT @Out \"Out 1\":ONE.TXT\n@EndDisk\n");
  const Outcome r = run("r{Esc}x", {"--drive", "B=" + (tmp_ / "o1").string() + ",removable,ro"});
  EXPECT_EQ(r.code, 3);
  ASSERT_EQ(r.screens.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_NE(r.screens[i].find("Disk Error on Drive B: Attempt to write on protected diskette"),
              std::string::npos)
        << r.screens[i];
  }
  EXPECT_TRUE(shown(r, "Execution terminated."));
  EXPECT_TRUE(fs::is_empty(tmp_ / "o1"));
}

// The distribution disk taken out of the drive in the middle of a library
// (a read fails: drive not ready). A compressed member's read error ends
// the run; a stored member's is offered for retry: retried (the disk is
// back) every member is whole, abandoned the run ends. The members before
// the fault are whole, the one being read is not left half written, none
// after it is made.
TEST_P(InstallRun, InputDiskTakenOutInTheMiddleOfALibrary) {
  source("A.SYS", text(9000, "driver a"));
  source("B.SYS", noise(12000, 1));
  source("C.SYS", text(3000, "driver c"));
  struct Case {
    bool stored;
    const char* keys;
    const char* message;
    int code;  // a fatal error 1, the user's Esc 3
  };
  const Case cases[] = {{false, "{Esc}x", "error reading input file", 1},
                        {true, "{Esc}x", "Disk Error on Drive A: Drive not ready", 3},
                        {true, "r", "Disk Error on Drive A: Drive not ready", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? "stored " : "compressed ") + c.keys);
    fs::remove_all(c_);
    fs::remove_all(disks_);
    fs::create_directories(c_);
    script(kHeader +
           build(std::string("[[disk]]\nlabel = \"Disk 1\"\n") +
                 "[[disk.library]]\nname = \"DRV.RED\"\n" +
                 (c.stored ? "members = [\"src/A.SYS\", \"src/C.SYS\"]\nstored = [\"src/B.SYS\"]\n"
                           : "members = [\"src/A.SYS\", \"src/B.SYS\", \"src/C.SYS\"]\n")));
    const std::string lib = slurp(disk(1) / "DRV.RED");
    const std::size_t b_at = lib.find("B.SYS");
    ASSERT_NE(b_at, std::string::npos);
    std::ofstream(tmp_ / "machine.toml")
        << "[[fault.read_error]]\ndrive = \"A\"\npath = \"\\\\DRV.RED\"\noffset = " << b_at + 6000
        << "\ncode = 2\n";
    const Outcome r = run(c.keys, {"--machine", (tmp_ / "machine.toml").string()});
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(shown(r, c.message));
    const bool retried = *c.keys == 'r';
    for (const char* f : {"A.SYS", "C.SYS"}) {
      if (retried || lib.find(f) < b_at) {
        expect_installed(c_ / "DEMO" / f, f);
      } else {
        EXPECT_FALSE(fs::exists(c_ / "DEMO" / f)) << f;
      }
    }
    if (retried) {
      expect_installed(c_ / "DEMO" / "B.SYS", "B.SYS");
    } else {
      EXPECT_FALSE(fs::exists(c_ / "DEMO" / "B.SYS"));
    }
  }
}

// A damaged block in a compressed member of a library built by diskpack:
// the run ends naming the file; the member before it is whole and nothing
// of it is left. (Appending to a file: the pass's test
// DamagedBlockEndsTheRunWithoutAPartialFile.)
TEST_P(InstallRun, DamagedBlockInACompressedMember) {
  source("A.TXT", text(3000, "first"));
  source("BIG.TXT", text(60000, "big"));
  script(
      kHeader +
      build("[[disk]]\nlabel = \"Disk 1\"\n"
            "[[disk.library]]\nname = \"LIB.RED\"\nmembers = [\"src/A.TXT\", \"src/BIG.TXT\"]\n"));
  std::string lib = slurp(disk(1) / "LIB.RED");
  lib[lib.size() - 2000] ^= 0x10;  // late in BIG.TXT's data
  std::ofstream(disk(1) / "LIB.RED", std::ios::binary) << lib;
  const Outcome r = run("{Esc}");
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(r.screens.size(), 1u);
  EXPECT_NE(r.screens[0].find("Corrupt input file: raw_in_more"), std::string::npos);
  EXPECT_NE(r.screens[0].find("File: C:\\DEMO\\BIG.TXT"), std::string::npos);
  expect_installed(c_ / "DEMO" / "A.TXT", "A.TXT");
  EXPECT_FALSE(fs::exists(c_ / "DEMO" / "BIG.TXT"));
}

// The disk of another product offered for disk 2 (the same files, another
// DISK.ID): the run says whose it is and asks again; the right disk then
// installs, and what was on the other disk is not taken.
TEST_P(InstallRun, DiskOfAnotherProduct) {
  source("ONE.TXT", text(100, "one"));
  source("TWO.TXT", text(100, "two"));
  script(kHeader + build("[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/ONE.TXT\"]\n"
                         "[[disk]]\nlabel = \"Disk 2\"\nfiles = [\"src/TWO.TXT\"]\n"));
  // A: disk 1, the other product's disk, disk 2.
  fs::rename(disk(2), disk(3));
  fs::create_directories(disk(2));
  std::ofstream(disk(2) / "DISK.ID", std::ios::binary) << "Other\r\n1.0\r\nDisk 2\r\n";
  std::ofstream(disk(2) / "TWO.TXT", std::ios::binary) << "not this one";
  disk_count_ = 3;
  const Outcome r = run("{swap A}x{Esc}{swap A}x");
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.screens.size(), 3u);
  EXPECT_NE(r.screens[1].find("contains files for"), std::string::npos) << r.screens[1];
  EXPECT_NE(r.screens[1].find("the product: \"Other\""), std::string::npos) << r.screens[1];
  EXPECT_NE(r.screens[2].find("\"Disk 2\" version: 1.0 in drive A:"), std::string::npos)
      << r.screens[2];
  expect_installed(c_ / "DEMO" / "ONE.TXT", "ONE.TXT");
  expect_installed(c_ / "DEMO" / "TWO.TXT", "TWO.TXT");
}

// A host folder disappears in the middle of the run (a program the script
// starts removes it between two disks in immediate mode). The installation
// directory: it is made again and disk 2 installs whole. The folder of C:
// itself: the run ends with a message; nothing is written anywhere.
TEST_P(InstallRun, HostFolderDisappears) {
  source("ONE.TXT", text(300, "one"));
  source("TWO.TXT", text(300, "two"));
  const std::string blocks = build(
      "[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/ONE.TXT\"]\n"
      "[[disk]]\nlabel = \"Disk 2\"\nfiles = [\"src/TWO.TXT\"]\n");
  for (const bool root : {false, true}) {
    SCOPED_TRACE(root ? "the drive's folder" : "the installation directory");
    fs::remove_all(c_);
    fs::create_directories(c_);
    const fs::path gone = root ? c_ : c_ / "DEMO";
    std::ofstream(disk(1) / "GONE.BAT") << "#!/bin/sh\nrm -rf '" << gone.string() << "'\n";
    fs::permissions(disk(1) / "GONE.BAT", fs::perms::owner_all, fs::perm_options::add);
    std::string text = blocks;
    text.insert(blocks.find("@DefineDisk", 1),
                "@DefineVars @Integer @R @EndVars\n@R = @SPAWN(\"A:\\\\GONE.BAT\")\n");
    script(kHeader + "@IMMEDIATE = 1\n" + text);
    const Outcome r = run("{swap A}x{Esc}", {"--allow-host-programs"});
    EXPECT_EQ(r.code, root ? 1 : 0) << r.err;  // the shortage report ends the run
    if (root) {
      EXPECT_TRUE(shown(r, "The disk in output drive C: does not have enough space."));
      EXPECT_FALSE(fs::exists(c_));
    } else {
      expect_installed(c_ / "DEMO" / "TWO.TXT", "TWO.TXT");
      EXPECT_FALSE(fs::exists(c_ / "DEMO" / "ONE.TXT"));
    }
  }
}

// The installation directory on C: is a symbolic link leading out of the
// drive: it is not made through the link; nothing lands outside.
TEST_P(InstallRun, LinkOutOfTheDrive) {
  source("ONE.TXT", text(300, "one"));
  script(kHeader + build("[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/ONE.TXT\"]\n"));
  const fs::path outside = tmp_ / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, c_ / "DEMO");
  const Outcome r = run("{Esc}");
  EXPECT_EQ(r.code, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 1u);
  EXPECT_NE(r.screens[0].find("Unable to make new directory"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_symlink(c_ / "DEMO"));
}

// The result file lists every file and folder the run made or changed,
// whichever verb did it (the pass, @MkDir, @Copy, @WRITE, a text edit
// through its temporary file), under the names DOS gave them; a file
// skipped as damaged is kept with its reason; a check-box menu records the
// text shown above it. Names and texts that need escaping keep it valid.
TEST_P(InstallRun, ResultListsEveryChange) {
  source("ONE.TXT", text(500, "one"));
  source("BAD.TXT", text(300, "bad"));
  build("[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/ONE.TXT\", \"src/BAD.TXT\"]\n");
  std::ofstream(c_ / "CARD.INI", std::ios::binary) << "[card]\r\nPort=220\r\n";
  script(kHeader +
         "@GetGroups\n  Pick \"what\" to put in C:\\DEMO, M\x81ller:\n@CheckBox\n"
         "@Set A = \"Drivers \\\"new\\\"\"\n@EndGroups\n"
         "@MkDir(\"C:\\\\LONGDIRECTORY\\\\{A}'~!\")\n"
         "@Copy(\"C:\\\\CARD.INI\", \"C:\\\\LONGDIRECTORY\\\\{A}'~!\\\\CARD.OLD\")\n"
         "@WRITE(\"C:\\\\NOTE.TXT\", \"at\", \"one \")\n"
         "@ReplaceFileStr(\"C:\\\\CARD.INI\", \"port\", \"Port=240\")\n"
         "@DefineDisk\n  @Label = \"Disk 1\"\n  @File ONE.TXT\n  @File BAD.TXT @CRC 1\n"
         "@EndDisk\n");
  const fs::path out = tmp_ / "r\"e\\s \xC3\xA9.json";
  const Outcome r = run(" {Enter}y", {"--result", out.string()});
  EXPECT_EQ(r.code, 0) << (r.screens.empty() ? r.err : r.screens.back());
  EXPECT_TRUE(shown(r, "File damage has been detected."));
  const auto result = installer_run::read_result(out);
  ASSERT_FALSE(result.empty()) << slurp(out);
  SCOPED_TRACE(slurp(out));
  const fs::path dir = c_ / "LONGDIRE" / "{A}'~!";
  EXPECT_EQ(result.at("directories_made.0"), "C:\\LONGDIRE");
  EXPECT_EQ(result.at("directories_made.1"), "C:\\LONGDIRE\\{A}'~!");
  EXPECT_EQ(result.at("directories_made.2"), "C:\\DEMO");
  EXPECT_FALSE(result.contains("directories_made.3"));
  // Each file as it is on the drive now, in the order the run finished it.
  const std::pair<std::string, fs::path> files[] = {
      {"C:\\LONGDIRE\\{A}'~!\\CARD.OLD", dir / "CARD.OLD"},
      {"C:\\NOTE.TXT", c_ / "NOTE.TXT"},
      {"C:\\CARD.INI", c_ / "CARD.INI"},
      {"C:\\DEMO\\ONE.TXT", c_ / "DEMO" / "ONE.TXT"}};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    const std::string at = "files_written." + std::to_string(i) + ".";
    SCOPED_TRACE(at);
    ASSERT_TRUE(result.contains(at + "path"));
    EXPECT_EQ(result.at(at + "path"), files[i].first);
    const std::string data = slurp(files[i].second);
    EXPECT_EQ(result.at(at + "size"), std::to_string(data.size()));
    EXPECT_EQ(result.at(at + "crc16"), crc16(data));
  }
  EXPECT_FALSE(result.contains("files_written.4.path"));
  EXPECT_NE(slurp(c_ / "CARD.INI").find("Port=240"), std::string::npos);
  EXPECT_EQ(result.at("files_kept.0.path"), "C:\\DEMO\\BAD.TXT");
  EXPECT_EQ(result.at("files_kept.0.why"), "damaged");
  EXPECT_FALSE(fs::exists(c_ / "DEMO" / "BAD.TXT"));
  EXPECT_EQ(result.at("answers.0.kind"), "check-boxes");
  EXPECT_EQ(result.at("answers.0.prompt"),
            "Pick \"what\" to put in C:\\DEMO, M\xC3\xBCller:");
  EXPECT_EQ(result.at("answers.0.checked.0"), "Drivers \"new\"");
}

// The output disk fills for good, in a plain file and in a decompressed
// one: the file is kept as it was (not made) for "disk-full", and the
// message says the disk was full and how many bytes were missing.
TEST_P(InstallRun, FullDiskInTheResult) {
  source("FIRST.TXT", text(2000, "first"));
  source("BIG.DAT", noise(30000, 5));
  std::ofstream(tmp_ / "machine.toml")
      << "[[fault.disk_full]]\ndrive = \"C\"\nafter = 12000\ntimes = 0\n";
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    fs::remove_all(c_);
    fs::remove_all(disks_);
    fs::create_directories(c_);
    build(compressed ? "[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/FIRST.TXT\"]\n"
                       "compressed = [\"src/BIG.DAT\"]\n"
                     : "[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/FIRST.TXT\", \"src/BIG.DAT\"]\n");
    script(kHeader + "@DefineDisk\n  @Label = \"Disk 1\"\n  @File FIRST.TXT\n  @File BIG.DAT" +
           (compressed ? " @Decompress" : "") + "\n@EndDisk\n");
    std::vector<std::string> options = result_option();
    options.insert(options.end(), {"--machine", (tmp_ / "machine.toml").string()});
    const Outcome r = run("{Esc}x", options);
    EXPECT_FALSE(fs::exists(c_ / "DEMO" / "BIG.DAT"));
    const auto result = this->result();
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result.at("ending"), "error");
    EXPECT_EQ(result.at("files_kept.0.path"), "C:\\DEMO\\BIG.DAT");
    EXPECT_EQ(result.at("files_kept.0.why"), "disk-full");
    std::smatch m;
    const std::string message = result.at("message");
    ASSERT_TRUE(std::regex_search(message, m,
                                  std::regex("\\\\nThe disk was full: (\\d+) bytes were missing.$")))
        << message;
    // The file's 30000 bytes did not fit in what FIRST.TXT left of 12000.
    if (compressed) {
      EXPECT_EQ(m[1], std::to_string(30000 - (12000 - slurp(src_ / "FIRST.TXT").size())));
    } else {
      EXPECT_GT(std::stoul(m[1]), 0u);
    }
    EXPECT_EQ(result.at("files_written.0.path"), "C:\\DEMO\\FIRST.TXT");
    EXPECT_FALSE(result.contains("files_written.1.path"));
  }
}

// --screens and --screenshot also take the screen the run ended on, named
// for how it ended: a run that never waits for a key, and a run whose fatal
// error the key script ends.
TEST_P(InstallRun, LastScreenSaysHowTheRunEnded) {
  source("ONE.TXT", text(100, "one"));
  const std::string blocks = build("[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/ONE.TXT\"]\n");
  struct Case {
    std::string body, keys, header, picture;
  };
  const Case cases[] = {
      {blocks, "", "=== screen 1, the run ended: finished\n", "screen-0001-finished.png"},
      {"@Bogus\n", "{Esc}", "=== screen 2, the run ended: error\n", "screen-0002-error.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    script(kHeader + c.body);
    const fs::path shots = tmp_ / ("shots" + c.picture);
    const Outcome r = run(c.keys, {"--screenshot", shots.string()});
    EXPECT_EQ(r.last.substr(0, c.header.size()), c.header) << r.last;
    EXPECT_TRUE(fs::exists(shots / c.picture));
  }
  expect_installed(c_ / "DEMO" / "ONE.TXT", "ONE.TXT");
}

// A whole installation over three disks killed before each of its file
// operations in turn, until a run goes through by itself. After every kill,
// each file under a name the run installs is absent, the old file or the
// whole new one (a replaced file, a library member, a compressed file split
// over the disks, an append, a copy, AUTOEXEC.BAT and its backup); a run
// that follows completes and leaves no temporary file behind.
TEST_P(InstallRun, EveryFileWholeAfterAKillAtEveryStep) {
  source("README.TXT", text(900, "readme"));
  source("A.SYS", text(3000, "driver a"));
  source("BIG.DAT", noise(20000, 2));
  source("MORE.TXT", text(400, "more"));
  std::string blocks = build(
      "[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/README.TXT\"]\n"
      "compressed = [\"src/BIG.DAT\"]\n"
      "[[disk.library]]\nname = \"DRV.RED\"\nmembers = [\"src/A.SYS\"]\n"
      "[[disk]]\nlabel = \"Disk 2\"\nfiles = [\"src/MORE.TXT\"]\n",
      "12000");
  ASSERT_GE(disk_count_, 2);
  blocks = std::regex_replace(blocks, std::regex("@File MORE.TXT[^\n]*"),
                              "@File MORE.TXT @AppendTo LOG.TXT");
  script(kHeader + "@Copy(\"C:\\\\CARD.INI\", \"C:\\\\DEMO\\\\CARD.OLD\")\n" + blocks +
         "@SetAutoexec @Overwrite @Path = \"C:\\\\DEMO\"\n@EndAutoexec\n");
  const fs::path demo = c_ / "DEMO";
  const std::string autoexec = "@ECHO OFF\r\nPATH C:\\DOS\r\n";
  const std::string old_text = "an old file\r\n";
  const auto prepare = [&] {
    fs::remove_all(c_);
    fs::create_directories(demo);
    for (const char* f : {"README.TXT", "A.SYS", "BIG.DAT", "CARD.OLD"}) {
      std::ofstream(demo / f, std::ios::binary) << old_text;
    }
    std::ofstream(demo / "LOG.TXT", std::ios::binary) << old_text;
    std::ofstream(c_ / "CARD.INI", std::ios::binary) << "[card]\r\nPort=220\r\n";
    std::ofstream(c_ / "AUTOEXEC.BAT", std::ios::binary) << autoexec;
    std::ofstream(c_ / "AUTOEXEC.BAK", std::ios::binary) << "an older backup\r\n";
  };
  // Each name the run installs: its text before and after the run.
  struct Name {
    fs::path file;
    std::string before, after;
  };
  std::vector<Name> names;
  for (const char* f : {"README.TXT", "A.SYS", "BIG.DAT"}) {
    names.push_back({demo / f, old_text, slurp(src_ / f)});
  }
  names.push_back({demo / "LOG.TXT", old_text, old_text + slurp(src_ / "MORE.TXT")});
  names.push_back({demo / "CARD.OLD", old_text, "[card]\r\nPort=220\r\n"});
  names.push_back({c_ / "AUTOEXEC.BAT", autoexec, "@ECHO OFF\r\nPATH C:\\DOS;C:\\DEMO\r\n"});
  names.push_back({c_ / "AUTOEXEC.BAK", "an older backup\r\n", autoexec});
  const auto now = [](const fs::path& p) {
    return fs::exists(p) ? slurp(p) : std::string("(none)");
  };
  const auto temporary_files = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(c_)) {
      const std::string name = e.path().filename().string();
      if (name.find('$') != std::string::npos || name == "kevo.tmp") found.push_back(name);
    }
    return found;
  };
  const std::string keys = "{swap A}x{swap A}x{swap A}x";
  unsigned n = 0;
  for (;; ++n) {
    SCOPED_TRACE("killed before file operation " + std::to_string(n + 1));
    prepare();
    std::ofstream(tmp_ / "kill.toml") << "[fault.kill]\nafter = " << n << "\n";
    const Outcome r = run(keys, {"--machine", (tmp_ / "kill.toml").string()});
    for (const Name& name : names) {
      const std::string text = now(name.file);
      EXPECT_TRUE(text == name.before || text == name.after)
          << name.file << " holds " << text.size() << " bytes";
    }
    if (r.code != -1) {  // not killed: the run went through
      EXPECT_EQ(r.code, 0) << (r.screens.empty() ? r.err : r.screens.back());
      for (const Name& name : names) EXPECT_EQ(now(name.file), name.after) << name.file;
      break;
    }
    // The next run completes and leaves no temporary file.
    const Outcome again = run(keys);
    EXPECT_EQ(again.code, 0) << (again.screens.empty() ? again.err : again.screens.back());
    for (const Name& name : names) {
      if (name.file.filename() == "LOG.TXT") continue;  // appended to again
      EXPECT_EQ(now(name.file), name.after) << name.file;
    }
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
    ASSERT_LT(n, 2000u);
  }
  EXPECT_GT(n, 50u);  // the kills reached deep into the run
  EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(LineEnds, InstallRun, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "CrLf" : "Lf"; });

// Every file and folder below `root`, with what each file holds.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).string();
    all[name] = e.is_directory() ? "(folder)" : slurp(e.path());
  }
  return all;
}

// An installation into a new folder that edits AUTOEXEC.BAT, for the
// re-install and --uninstall tests: its script, with the files on C: a
// machine had before it.
class Reinstall : public InstallRun {
 protected:
  void SetUp() override {
    source("README.TXT", text(900, "readme"));
    source("A.SYS", text(3000, "driver a"));
    std::string blocks = build(
        "[[disk]]\nlabel = \"Disk 1\"\nfiles = [\"src/README.TXT\"]\n"
        "[[disk.library]]\nname = \"DRV.RED\"\nmembers = [\"src/A.SYS\"]\n");
    blocks = std::regex_replace(blocks, std::regex("@File A.SYS[^\n]*"),
                                "@File A.SYS @Out DRIVERS\\A.SYS");
    script(kHeader + blocks +
           "@SetAutoexec @Overwrite @Path = \"C:\\\\DEMO\"\n@EndAutoexec\n"
           "@SetConfig @Overwrite @Files = 30\n@EndConfig\n");
    std::ofstream(c_ / "AUTOEXEC.BAT", std::ios::binary) << kAutoexec;
    std::ofstream(c_ / "AUTOEXEC.BAK", std::ios::binary) << "the user's own backup\r\n";
    fs::create_directories(c_ / "GAMES");
    std::ofstream(c_ / "GAMES" / "SAVE.DAT", std::ios::binary) << "a saved game";
  }
  Outcome install(const std::string& result_name) {
    return run("xxxx", {"--result", (tmp_ / result_name).string()});
  }
  Outcome uninstall(const std::string& result_name, std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"--uninstall", (tmp_ / result_name).string()});
    return run("", more);
  }
  const std::string kAutoexec = "@ECHO OFF\r\nPATH C:\\DOS\r\n";
};

// A second run of an installation that changes nothing more leaves
// AUTOEXEC.BAT and the backup of the first run as they are, and says that
// nothing needs to change; a run on a machine with no CONFIG.SYS never
// claims to have renamed it.
TEST_P(Reinstall, SecondRunKeepsTheBackups) {
  const Outcome first = install("first.json");
  ASSERT_EQ(first.code, 0) << (first.screens.empty() ? first.err : first.screens.back());
  EXPECT_EQ(slurp(c_ / "AUTOEXEC.BAK"), kAutoexec);
  EXPECT_TRUE(shown(first, "The original AUTOEXEC.BAT file has been renamed to AUTOEXEC.BAK"));
  EXPECT_TRUE(shown(first, "The CONFIG.SYS file on drive C: has been created/modified."));
  EXPECT_FALSE(shown(first, "The original CONFIG.SYS file has been renamed"));
  EXPECT_FALSE(fs::exists(c_ / "CONFIG.BAK"));
  const auto after_first = snapshot(c_);
  const Outcome second = install("second.json");
  ASSERT_EQ(second.code, 0);
  EXPECT_TRUE(shown(second, "No changes need to be made to AUTOEXEC.BAT."));
  EXPECT_TRUE(shown(second, "No changes need to be made to CONFIG.SYS."));
  EXPECT_EQ(snapshot(c_), after_first);
}

// --uninstall puts the machine back as it was before the installation,
// file for file; with --plan it only lists what it would do. Its own
// result file names what it removed.
TEST_P(Reinstall, UninstallPutsTheMachineBack) {
  fs::remove(c_ / "AUTOEXEC.BAK");
  const auto before = snapshot(c_);
  ASSERT_EQ(install("r.json").code, 0);
  const auto installed = snapshot(c_);
  ASSERT_NE(installed, before);
  const Outcome plan = uninstall("r.json", {"--plan"});
  EXPECT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(snapshot(c_), installed);
  for (const char* line :
       {"Remove C:\\DEMO\\README.TXT\n", "Remove C:\\DEMO\\DRIVERS\\A.SYS\n",
        "Restore C:\\AUTOEXEC.BAT from C:\\AUTOEXEC.BAK\n", "Remove C:\\CONFIG.SYS\n",
        "Remove directory C:\\DEMO\\DRIVERS\n", "Remove directory C:\\DEMO\n"}) {
    EXPECT_NE(plan.out.find(line), std::string::npos) << line << plan.out;
  }
  const Outcome undone = uninstall("r.json", {"--result", (tmp_ / "undo.json").string()});
  EXPECT_EQ(undone.code, 0) << undone.err;
  EXPECT_EQ(undone.out, plan.out);
  EXPECT_EQ(snapshot(c_), before);
  const auto result = installer_run::read_result(tmp_ / "undo.json");
  EXPECT_EQ(result.at("ending"), "finished");
  EXPECT_EQ(result.at("files_removed.0"), "C:\\DEMO\\README.TXT");
  EXPECT_EQ(result.at("directories_removed.0"), "C:\\DEMO\\DRIVERS");
  EXPECT_EQ(result.at("directories_removed.1"), "C:\\DEMO");
  EXPECT_EQ(result.at("files_kept"), "[]");
}

// Files the user changed since stay, and so does the folder that holds
// them; the listing and the result file say why. AUTOEXEC.BAT edited by
// the user stays too, with the run's backup beside it.
TEST_P(Reinstall, UninstallLeavesWhatTheUserChanged) {
  ASSERT_EQ(install("r.json").code, 0);
  std::ofstream(c_ / "DEMO" / "README.TXT", std::ios::app) << "my notes\r\n";
  std::ofstream(c_ / "AUTOEXEC.BAT", std::ios::app) << "SET MINE=1\r\n";
  const std::string autoexec = slurp(c_ / "AUTOEXEC.BAT");
  const Outcome undone = uninstall("r.json", {"--result", (tmp_ / "undo.json").string()});
  EXPECT_EQ(undone.code, 0) << undone.err;
  for (const char* line : {"Leave C:\\DEMO\\README.TXT: changed since the installation\n",
                           "Leave C:\\AUTOEXEC.BAT: changed since the installation\n",
                           "Remove directory C:\\DEMO\\DRIVERS\n",
                           "Leave C:\\DEMO: the directory is not empty\n"}) {
    EXPECT_NE(undone.out.find(line), std::string::npos) << line << undone.out;
  }
  EXPECT_TRUE(fs::exists(c_ / "DEMO" / "README.TXT"));
  EXPECT_FALSE(fs::exists(c_ / "DEMO" / "DRIVERS"));
  EXPECT_FALSE(fs::exists(c_ / "CONFIG.SYS"));
  EXPECT_EQ(slurp(c_ / "AUTOEXEC.BAT"), autoexec);
  EXPECT_EQ(slurp(c_ / "AUTOEXEC.BAK"), kAutoexec);
  const auto result = installer_run::read_result(tmp_ / "undo.json");
  EXPECT_EQ(result.at("files_kept.0.path"), "C:\\AUTOEXEC.BAT");
  EXPECT_EQ(result.at("files_kept.0.why"), "changed since the installation");
  // Again: what the first uninstall removed is named as gone, what the
  // user changed is left again.
  const Outcome again = uninstall("r.json");
  EXPECT_EQ(again.code, 0) << again.err;
  for (const char* line : {"Leave C:\\DEMO\\DRIVERS\\A.SYS: it is gone\n",
                           "Leave C:\\DEMO\\README.TXT: changed since the installation\n"}) {
    EXPECT_NE(again.out.find(line), std::string::npos) << line << again.out;
  }
}

// A backup that is gone is named in the listing as UTF-8, as every path
// of it is, national letters included.
TEST_P(Reinstall, UninstallNamesAMissingBackup) {
  ASSERT_EQ(install("r.json").code, 0);
  std::string text = slurp(tmp_ / "r.json");
  const std::string from = "\"backup\": \"C:\\\\AUTOEXEC.BAK\"";
  ASSERT_NE(text.find(from), std::string::npos) << text;
  text.replace(text.find(from), from.size(), "\"backup\": \"C:\\\\\xC3\x84UTOEXEC.BAK\"");
  std::ofstream(tmp_ / "r.json", std::ios::binary | std::ios::trunc) << text;
  const Outcome plan = uninstall("r.json", {"--plan"});
  EXPECT_EQ(plan.code, 0) << plan.err;
  EXPECT_NE(plan.out.find("Leave C:\\AUTOEXEC.BAT: its backup C:\\\xC3\x84UTOEXEC.BAK is gone\n"),
            std::string::npos)
      << plan.out;
}

// A file that is no result file of this version, or that names a path
// outside the drives, is refused with exit 2 and a message; nothing is
// removed.
TEST_P(Reinstall, UninstallRefusesABadResultFile) {
  ASSERT_EQ(install("r.json").code, 0);
  const std::string good = slurp(tmp_ / "r.json");
  const auto installed = snapshot(c_);
  const auto edited = [&](const std::string& from, const std::string& to) {
    const std::size_t at = good.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? good : good.substr(0, at) + to + good.substr(at + from.size());
  };
  struct Case {
    std::string text, why;
  };
  const Case cases[] = {
      {"", "it is not a result file"},
      {good.substr(0, good.size() / 2), "it is not a result file"},
      {"[1, 2]", "it is not a result file"},
      {edited("\"diskset-install\"", "\"cardset\""), "not the result file of an installation"},
      {edited("\"format\": 1", "\"format\": 2"), "of another version"},
      {edited("\"format\": 1,", ""), "of another version"},
      {edited("C:\\\\DEMO\\\\README.TXT", "Q:\\\\DEMO\\\\README.TXT"), "not on this run's drives"},
      {edited("C:\\\\DEMO\\\\README.TXT", "C:\\\\DEMO\\\\..\\\\..\\\\X"), "not on this run's drives"},
      {edited("C:\\\\DEMO\\\\README.TXT", "README.TXT"), "not on this run's drives"},
      // A device is no file a run wrote: reading CON would wait for the keyboard.
      {edited("C:\\\\DEMO\\\\README.TXT", "C:\\\\DEMO\\\\CON"), "not on this run's drives"},
      // Control characters are shown, never sent to the terminal as they are.
      {edited("C:\\\\DEMO\\\\README.TXT", "C:\\\\\\u0000\\u001b[2JX"), "not on this run's drives"},
      {edited("\"directories_made\": [", "\"directories_made\": [7, "), "a directory entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 200));
    std::ofstream(tmp_ / "bad.json", std::ios::binary | std::ios::trunc) << c.text;
    const Outcome r = uninstall("bad.json");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was removed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find_first_of(std::string("\x1b\0", 2)), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(snapshot(c_), installed);
  }
}

INSTANTIATE_TEST_SUITE_P(LineEnds, Reinstall, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "CrLf" : "Lf"; });


}  // namespace

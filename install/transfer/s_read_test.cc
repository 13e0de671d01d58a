#include "install/transfer/s_read.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "install/console/dosprob.h"
#include "install/transfer/engine_testing.h"
#include "platform/dos.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace {

namespace fs = std::filesystem;
using engine_testing::EngineTest;
using SmartIo = EngineTest;

constexpr int kCreate = rt::kOWrOnly | rt::kOCreat | rt::kOTrunc | rt::kOBinary;
constexpr int kRead = rt::kORdOnly | rt::kOBinary;
constexpr int kPerm = rt::kSIRead | rt::kSIWrite;

// Bytes that differ along the way, so that bytes written twice or skipped
// show.
std::vector<std::uint8_t> pattern(std::size_t n, std::size_t from = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((from + i) % 251);
  return v;
}

std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  const std::string s = testing_support::slurp(p);
  return {s.begin(), s.end()};
}

// A disk that fills up in the middle of a write, once (the user then frees
// space) or for good. The first write of 600 bytes fits; of the second, 400
// bytes fit before the disk is full.
TEST_F(SmartIo, DiskFullMidWrite) {
  struct Case {
    unsigned times;  // 0: the disk stays full
    const char* keys;
    std::optional<int> ends;  // the exit code, when the run ends
    std::size_t file_size;
    bool space_message;
  };
  const Case cases[] = {
      {1, "r", std::nullopt, 1200, false},  // Retry writes the 200 bytes left
      {1, "az", 3, 1000, false},            // Abort: the user stopped the run
      {0, "{Esc}z", 1, 1000, true},         // no room for this write: the run failed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SetUp();
    vm::machine().profile.disk_full.push_back({'C', 1000, c.times});
    const int h = smart_open("C:\\OUT.BIN", kCreate, kPerm);
    ASSERT_EQ(smart_write('C', pattern(600), h), 600);
    int written = -1;
    const auto screens =
        screens_during(c.keys, [&] { written = smart_write(2, pattern(600, 600), h); });
    dos::close(h);
    EXPECT_EQ(ended_, c.ends);
    EXPECT_EQ(written, c.ends ? -1 : 600);
    EXPECT_EQ(file_bytes(c_ / "OUT.BIN"), pattern(c.file_size));
    ASSERT_FALSE(screens.empty());
    EXPECT_TRUE(shown(screens, "Unable to write file"));
    EXPECT_EQ(shown(screens, "Drive C: only has 0 bytes free, and this"), c.space_message);
    EXPECT_EQ(shown(screens, "installation program must write 600 bytes to continue."),
              c.space_message);
    EXPECT_EQ(shown(screens, "Do you want to Retry or Abort (R/A)?"), !c.space_message);
    EXPECT_FALSE(shown(screens, "Reading free space"));
  }
}

// The space message compares the free space with the whole write, not with
// what is left of it.
// SIGTERM, SIGHUP or SIGINT that came in the middle of a long copy ends
// the run at its next read or write, not only at the next key wait: the
// ending names the signal, and the exit code is 128 plus its number.
TEST_F(SmartIo, ASignalEndsACopyAtItsNextWrite) {
  const int h = smart_open("C:\\OUT.BIN", kCreate, kPerm);
  ASSERT_EQ(smart_write('C', pattern(600), h), 600);
  rt::catch_ending_signals();
  ASSERT_EQ(std::raise(SIGTERM), 0);
  EXPECT_EQ(exit_code([&] { smart_write('C', pattern(600, 600), h); }), 128 + SIGTERM);
  dos::close(h);
  EXPECT_EQ(result::record().ending, result::Ending::kSignal);
  EXPECT_EQ(result::record().message, "SIGTERM");
  EXPECT_EQ(file_bytes(c_ / "OUT.BIN"), pattern(600));
}

TEST_F(SmartIo, FreeSpaceLargerThanTheRestButSmallerThanTheWrite) {
  vm::machine().profile.disk_full.push_back({'C', 1024, 1});
  const int h = smart_open("C:\\OUT.BIN", kCreate, kPerm);
  // After 1024 bytes the fault is gone; the drive says it has 1536 bytes
  // (three clusters) free, more than the rest but fewer than the 3000 bytes
  // of this write.
  vm::drive_letter('C')->free_bytes = 1536;
  const auto screens = screens_during("{Esc}z", [&] { smart_write('c', pattern(3000), h); });
  dos::close(h);
  EXPECT_TRUE(ended_.has_value());
  EXPECT_TRUE(shown(screens, "Drive C: only has 1536 bytes free, and this"));
  EXPECT_TRUE(shown(screens, "installation program must write 3000 bytes to continue."));
}

TEST_F(SmartIo, WriteProtectedDisk) {
  for (const char* keys : {"{Ctrl+C}r", "az"}) {
    SCOPED_TRACE(keys);
    b_.file("OLD.TXT", "old");
    vm::drive_letter('B')->read_only = true;
    on_ctrl_c([] { vm::drive_letter('B')->read_only = false; });
    const auto h = dos::open("B:\\OLD.TXT", dos::kOpenWrite);
    ASSERT_TRUE(h.ok());
    const auto screens = screens_during(keys, [&] { smart_write('B', pattern(10), h.value); });
    dos::close(h.value);
    EXPECT_TRUE(shown(screens, "Disk Error on Drive B: Attempt to write on protected diskette"));
    EXPECT_TRUE(shown(screens, "Unable to write file"));
    EXPECT_EQ(ended_.has_value(), keys[0] == 'a');
    EXPECT_EQ(file_bytes(b_ / "OLD.TXT").size(), ended_ ? 3u : 10u);
  }
  // Creating a file there is offered for retry too.
  vm::drive_letter('B')->read_only = true;
  int h = -1;
  const auto screens =
      screens_during("{Ctrl+C}r", [&] { h = smart_open("B:\\NEW.TXT", kCreate, kPerm); });
  EXPECT_TRUE(shown(screens, "Unable to open file: B:\\NEW.TXT"));
  EXPECT_TRUE(shown(screens, "Disk Error on Drive B: Attempt to write on protected diskette"));
  ASSERT_GE(h, 0);
  EXPECT_EQ(smart_write('B', pattern(5), h), 5);
  EXPECT_EQ(smart_close(h, "NEW"), 0);
  EXPECT_EQ(file_bytes(b_ / "NEW.TXT"), pattern(5));
}

TEST_F(SmartIo, EmptyDrive) {
  a_.file("ONE.TXT", "one");
  for (const char* keys : {"{media A 1}r", "az"}) {
    SCOPED_TRACE(keys);
    ASSERT_TRUE(vm::set_medium('A', 1));  // the empty slot
    int h = -1;
    const auto screens = screens_during(keys, [&] { h = smart_open("A:\\ONE.TXT", kRead, kPerm); });
    EXPECT_TRUE(shown(screens, "Disk Error on Drive A: Drive not ready"));
    EXPECT_TRUE(shown(screens, "Unable to open file: A:\\ONE.TXT"));
    EXPECT_EQ(ended_.has_value(), keys[0] == 'a');
    if (ended_) continue;
    std::vector<std::uint8_t> buf(10);
    EXPECT_EQ(smart_read(h, buf, 1), 3);
    smart_close(h, "ONE");
  }
  // The disk taken out in the middle of writing a file.
  ASSERT_TRUE(vm::set_medium('A', 0));
  const int h = smart_open("A:\\OUT.BIN", kCreate, kPerm);
  ASSERT_EQ(smart_write(0, pattern(100), h), 100);
  ASSERT_TRUE(vm::set_medium('A', 1));
  const auto screens =
      screens_during("{media A 1}r", [&] { smart_write(0, pattern(100, 100), h); });
  smart_close(h, "OUT");
  EXPECT_TRUE(shown(screens, "Disk Error on Drive A: Drive not ready"));
  EXPECT_TRUE(shown(screens, "Unable to write file"));
  EXPECT_FALSE(shown(screens, "bytes free"));
  EXPECT_EQ(file_bytes(a_ / "OUT.BIN"), pattern(200));
}

TEST_F(SmartIo, ReadError) {
  a_.file("BIG.BIN", std::string(100, 'b'));
  vm::machine().profile.read_errors.push_back({'A', "\\BIG.BIN", 50, 0x0B, 2});
  const int h = smart_open("A:\\BIG.BIN", kRead, kPerm);
  std::vector<std::uint8_t> buf(60);
  EXPECT_EQ(smart_read(h, buf, 0), -1);  // no retry asked for
  EXPECT_EQ(console::dosprob(), "Disk Error on Drive A: Read fault");
  int got = 0;
  auto screens = screens_during("r", [&] { got = smart_read(h, buf, 1); });
  EXPECT_EQ(got, 60);
  EXPECT_TRUE(shown(screens, "Disk Error on Drive A: Read fault"));
  EXPECT_TRUE(shown(screens, "Unable to read file"));
  EXPECT_EQ(smart_read(h, buf, 1), 40);  // a short read is returned as it is
  EXPECT_EQ(smart_read(h, buf, 1), 0);
  vm::machine().profile.read_errors.push_back({'A', "\\BIG.BIN", 0, 0x0B, 1});
  smart_seek(h, 0, 0, "BIG");
  screens = screens_during("az", [&] { smart_read(h, buf, 1); });
  EXPECT_TRUE(ended_.has_value());
  smart_close(h, "BIG");
}

TEST_F(SmartIo, SeekAndClose) {
  c_.file("TEN.BIN", "0123456789");
  const int h = smart_open("TEN.BIN", kRead, kPerm);
  EXPECT_EQ(smart_seek(h, 0, 2, "TEN"), 10);
  EXPECT_EQ(smart_seek(h, -4, 1, "TEN"), 6);
  EXPECT_EQ(smart_seek(h, 3, 0, "TEN"), 3);
  EXPECT_EQ(smart_close(h, "TEN"), 0);
  // A handle that is not open can only be given up.
  auto screens = screens_during("xaz", [&] { smart_close(h, "C:\\TEN.BIN"); });
  EXPECT_TRUE(ended_.has_value());
  EXPECT_TRUE(shown(screens, "Bad file number"));
  EXPECT_TRUE(shown(screens, "Unable to close file: C:\\TEN.BIN"));
  screens = screens_during("az", [&] { smart_seek(h, 0, 0, "C:\\TEN.BIN"); });
  EXPECT_TRUE(ended_.has_value());
  EXPECT_TRUE(shown(screens, "Unable to seek to proper file position: s_seek"));
  EXPECT_TRUE(shown(screens, "C:\\TEN.BIN"));
}

TEST_F(SmartIo, OpenMissingFileUntilItIsThere) {
  on_ctrl_c([this] { c_.file("LATE.TXT", "late"); });
  console::wputs(console::retry_w, "Put the disk in.");  // a caller's heading
  int h = -1;
  const auto screens =
      screens_during("r{Ctrl+C}r", [&] { h = smart_open("C:\\LATE.TXT", kRead, kPerm); });
  EXPECT_EQ(screens.size(), 3u);  // asked twice, then the key the handler took
  EXPECT_TRUE(shown(screens, "Unable to open file: C:\\LATE.TXT"));
  EXPECT_NE(screens[0].find("Put the disk in."), std::string::npos);
  EXPECT_EQ(screens[1].find("Put the disk in."), std::string::npos);  // once only
  EXPECT_GE(h, 0);
  smart_close(h, "LATE");
}

}  // namespace

/*
 * Runs calc_crc over files on the test's own drives and compares the result with a CRC worked out
 * apart from the file reading: by updcrc over the same bytes in memory, or by Python. Lengths are
 * chosen to reach the different ways calc_crc reads: the CRC buffer, the small block without it,
 * the long buffer and the stripes. Where the position is checked too, the handle must end just
 * past the bytes read. Read errors are planted in the machine's profile before the file is opened,
 * and the answer "r" has them retried.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "install/core/emem.h"
#include "install/program/main.h"
#include "install/transfer/calc_crc.h"
#include "install/transfer/engine_testing.h"
#include "install/transfer/flushram.h"
#include "install/transfer/s_read.h"
#include "platform/dos.h"

namespace {

namespace fs = std::filesystem;
using transfer::calc_crc;

// Holds the CRC buffer for the length of each test, since calc_crc falls back to 512-byte blocks
// when it finds staging().crc_buf empty.
class CalcCrc : public engine_testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ememcalloc(staging().crc_buf, 1, crc_block, "test");
  }
  void TearDown() override {
    ememfree(staging().crc_buf);
    EngineTest::TearDown();
  }
  // The CRC of a whole file on C: and where the file is left.
  static std::pair<std::uint16_t, std::int32_t> crc_of(const std::string& name,
                                                       std::int32_t length) {
    const int h = smart_open("C:\\" + name, rt::kORdOnly | rt::kOBinary, rt::kSIRead);
    const std::uint16_t crc = calc_crc(h, length);
    // A move of 0 from the current position only reports where calc_crc left the handle.
    const std::int32_t at = smart_seek(h, 0, 1, name);
    smart_close(h, name);
    return {crc, at};
  }
  static std::uint16_t crc_of(const std::string& data) {
    return transfer::updcrc(transfer::kCrcInit,
                            {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  }
};

TEST_F(CalcCrc, Lengths) {
  c_.file("CHECK.TXT", "123456789");
  // Shorter than the buffer, so there are no whole blocks and the single read of the rest does it
  // all.
  EXPECT_EQ(crc_of("CHECK.TXT", 9), std::make_pair(std::uint16_t{0x29B1}, 9));
  EXPECT_EQ(crc_of("CHECK.TXT", 0), std::make_pair(std::uint16_t{0xFFFF}, 0));  // nothing read
  EXPECT_EQ(crc_of("CHECK.TXT", 4).first, crc_of(std::string("1234")));
  EXPECT_EQ(crc_of("CHECK.TXT", 50).first, 0x29B1);  // the file ends first
  std::string data(3 * crc_block, 0);
  // i * 7 alone repeats every 256 bytes; i / 300 makes the blocks differ, so one read twice or out
  // of order shows in the CRC.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 300);
  c_.file("BLOCKS.BIN", data + "tail");
  const auto whole_blocks = crc_of("BLOCKS.BIN", static_cast<std::int32_t>(data.size()));
  EXPECT_EQ(whole_blocks.first, crc_of(data));
  EXPECT_EQ(whole_blocks.second, static_cast<std::int32_t>(data.size()));
  EXPECT_EQ(crc_of("BLOCKS.BIN", static_cast<std::int32_t>(data.size()) + 4).first,
            crc_of(data + "tail"));
  // Without the installation's CRC buffer (during the finishing block).
  ememfree(staging().crc_buf);
  EXPECT_EQ(crc_of("BLOCKS.BIN", static_cast<std::int32_t>(data.size())), whole_blocks);
  // TearDown frees this buffer, so it has to be back by then.
  ememcalloc(staging().crc_buf, 1, crc_block, "test");
}

// A long stretch is read in larger pieces, a stretch of megabytes in
// stripes side by side: the same CRC, the file left at its end, the CRC of
// what there was when the file ends first, a read error retried.
class CalcCrcLong : public CalcCrc, public testing::WithParamInterface<std::size_t> {};

// 165074 bytes pass the 131072 from which the long buffer is used but stay under the 1048576 for
// stripes. 3146962 bytes can go in stripes: with four, the quarter of 786740 rounds up to 851968,
// which leaves 591058 for the last.
INSTANTIATE_TEST_SUITE_P(Lengths, CalcCrcLong,
                         testing::Values(5 * 32768 + 1234, (3u << 20) + 1234));

TEST_P(CalcCrcLong, LongStretches) {
  std::string data(GetParam(), 0);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 777);
  c_.file("LONG.BIN", data);
  const auto length = static_cast<std::int32_t>(data.size());
  EXPECT_EQ(crc_of("LONG.BIN", length), std::make_pair(crc_of(data), length));
  EXPECT_EQ(crc_of("LONG.BIN", length - 5000).first, crc_of(data.substr(0, data.size() - 5000)));
  // The stretch is cut to what the file holds, so the position is the file's end and not the
  // length asked for.
  EXPECT_EQ(crc_of("LONG.BIN", length + 100000), std::make_pair(crc_of(data), length));
  // From inside the file on, as the check of an appended file reads it.
  const int h = smart_open("C:\\LONG.BIN", rt::kORdOnly | rt::kOBinary, rt::kSIRead);
  // Stripe offsets count from the handle's position, which a start of 0 would not show; the CRC
  // still begins afresh at FFFFh here.
  smart_seek(h, 1000, 0, "LONG");
  EXPECT_EQ(calc_crc(h, length - 1000), crc_of(data.substr(1000)));
  // Stripes are read past the handle, so calc_crc has to move it to the end itself.
  EXPECT_EQ(smart_seek(h, 0, 1, "LONG"), length);
  smart_close(h, "LONG");
  a_.file("LONG.BIN", data);
  // A stripe that fails gives no CRC, and the whole stretch is then read through the handle, where
  // the error can be offered for retry.
  vm::machine().profile.read_errors.push_back({'A', "\\LONG.BIN", 100000, 0x0B, 1});
  std::uint16_t crc = 0;
  const auto screens = screens_during("r", [&] {
    const int h = smart_open("A:\\LONG.BIN", rt::kORdOnly, rt::kSIRead);
    crc = calc_crc(h, length);
    smart_close(h, "LONG");
  });
  // The message proves that the error was met; the CRC proves that the retry neither lost nor
  // doubled bytes.
  EXPECT_TRUE(shown(screens, "Unable to read file"));
  EXPECT_EQ(crc, crc_of(data));
}

TEST_F(CalcCrc, ReadErrorIsRetried) {
  const std::string data(10000, 'r');
  a_.file("DATA.BIN", data);
  vm::machine().profile.read_errors.push_back({'A', "\\DATA.BIN", 5000, 0x0B, 1});
  std::uint16_t crc = 0;
  const auto screens = screens_during("r", [&] {
    const int h = smart_open("A:\\DATA.BIN", rt::kORdOnly, rt::kSIRead);
    crc = calc_crc(h, 10000);
    smart_close(h, "DATA");
  });
  EXPECT_TRUE(shown(screens, "Unable to read file"));
  EXPECT_EQ(crc, crc_of(data));
}

// Python's binascii.crc_hqx with FFFFh as its start is the same CRC.
TEST_F(CalcCrc, AgreesWithPythonOverRealFiles) {
  std::vector<fs::path> sources = {"/proc/self/exe", __FILE__, "/etc/services",
                                   "/usr/include/stdio.h"};
  std::string command =
      "python3 -c 'import binascii,sys\n"
      "for f in sys.argv[1:]: print(binascii.crc_hqx(open(f,\"rb\").read(),0xFFFF))'";
  std::vector<std::string> names;
  for (const fs::path& p : sources) {
    if (!fs::exists(p)) continue;
    const std::string name = "REAL" + std::to_string(names.size()) + ".BIN";
    fs::copy_file(p, c_ / name);
    names.push_back(name);
    // Python is given the copies, as /proc/self/exe would be its own binary there.
    command += " " + (c_ / name).string();
  }
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<unsigned> expected;
  for (unsigned v; std::fscanf(pipe, "%u", &v) == 1;) expected.push_back(v);
  // Skips only when nothing was printed; a failure after some output goes on to the count check
  // below.
  if (::pclose(pipe) != 0 && expected.empty()) GTEST_SKIP() << "python3 is not available";
  ASSERT_EQ(expected.size(), names.size());
  ASSERT_GE(names.size(), 2u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(sources[i].string());
    const auto size = static_cast<std::int32_t>(fs::file_size(c_ / names[i]));
    EXPECT_EQ(crc_of(names[i], size).first, expected[i]);
  }
}

}  // namespace

/*
 * Exercises the copy functions on the test engine's drives C: and A:. Copies by name are checked
 * for the byte count, the contents, the date carried over and the refusals, copies by handle for
 * where they start and stop. The full-disk case is driven by scripted keys.
 */
#include "install/transfer/s_copy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "install/transfer/engine_testing.h"
#include "install/transfer/s_read.h"
#include "install/transfer/time.h"
#include "platform/dos.h"

namespace {

namespace fs = std::filesystem;

using SCopyTest = engine_testing::EngineTest;

TEST_F(SCopyTest, SCopy) {
  const std::string data(70000, 'd');  // more than one buffer's worth
  c_.file("SRC.BIN", data);
  // Longer than the source, so that old bytes left behind the copy would show in the comparison.
  c_.file("DST.BIN", std::string(80000, 'x'));
  auto h = dos::open("C:\\SRC.BIN", dos::kOpenReadWrite);
  // Packed DOS form: March 15, 14 years after 1980, in the high word and 10:30:08 in the low one,
  // whose seconds count in twos (4 means 8).
  const std::uint32_t when = ((14u << 9 | 3 << 5 | 15) << 16) | (10 << 11 | 30 << 5 | 4);
  ASSERT_EQ(dos::set_ftime(h.value, when), 0);
  dos::close(h.value);
  EXPECT_EQ(s_copy("C:\\SRC.BIN", "C:\\DST.BIN"), 70000);  // replaced, not overwritten
  EXPECT_EQ(testing_support::slurp(c_ / "DST.BIN"), data);
  h = dos::open("C:\\DST.BIN", dos::kOpenRead);
  EXPECT_EQ(getfilet(h.value), when);
  dos::close(h.value);
  EXPECT_EQ(s_copy("SRC.BIN", "A:\\SRC.BIN"), 70000);
  EXPECT_EQ(testing_support::slurp(a_ / "SRC.BIN"), data);

  EXPECT_EQ(s_copy("C:\\NONE.BIN", "C:\\X.BIN"), -1);
  EXPECT_NE(screen().find("s_copy: input file \"C:\\NONE.BIN\" does not exist"), std::string::npos);
  EXPECT_FALSE(fs::exists(c_ / "X.BIN"));
  // A file copied onto itself would be emptied first.
  c_.dir("SUB");
  ASSERT_EQ(dos::chdir("\\SUB"), 0);
  // From \SUB this relative, lower-case path leads back to C:\SRC.BIN, so comparing the two
  // strings as written would not catch it.
  EXPECT_EQ(s_copy("C:\\SRC.BIN", "..\\.\\src.bin"), -1);
  EXPECT_NE(screen().find("s_copy: Could not copy file \"C:\\SRC.BIN\" to file \"..\\.\\src.bin\""),
            std::string::npos);
  EXPECT_EQ(testing_support::slurp(c_ / "SRC.BIN"), data);
}

// The drive named when the destination fills up is the destination's.
TEST_F(SCopyTest, SCopyToAFullDisk) {
  c_.file("SRC.BIN", std::string(3000, 's'));
  vm::machine().profile.disk_full.push_back({'A', 1000, 0});
  const auto screens = screens_during("{Esc}z", [] { s_copy("C:\\SRC.BIN", "a:\\OUT.BIN"); });
  EXPECT_EQ(ended_, 1);  // a fatal error
  EXPECT_TRUE(shown(screens, "Drive A: only has 0 bytes free, and this"));
  EXPECT_TRUE(shown(screens, "installation program must write 3000 bytes to continue."));
}

TEST_F(SCopyTest, SCopyHandlesLen) {
  c_.file("IN.BIN", "0123456789");
  const int in = smart_open("IN.BIN", rt::kORdOnly, rt::kSIRead);
  const int out = smart_open("OUT.BIN", rt::kOWrOnly | rt::kOCreat, rt::kSIRead | rt::kSIWrite);
  // The copies move both handles on: after 234 the input stands at 5, and the output gathers 234,
  // 56789 and 89 in turn.
  smart_seek(in, 2, 0, "IN");
  EXPECT_EQ(s_copy_handles_len(in, out, 3), 3);    // 234
  EXPECT_EQ(s_copy_handles_len(in, out, 100), 5);  // 56789: the input ends first
  smart_seek(in, 8, 0, "IN");
  EXPECT_EQ(s_copy_handles(in, out), 2);  // 89: from here to the end
  EXPECT_EQ(s_copy_handles(in, out), 0);
  smart_close(in, "IN");
  smart_close(out, "OUT");
  EXPECT_EQ(testing_support::slurp(c_ / "OUT.BIN"), "2345678989");
}

}  // namespace

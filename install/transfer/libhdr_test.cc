/*
 * Checks the sub-file header code against a fixed byte layout, by a round trip and by damaging
 * valid headers, then tries both name checks on good and bad names. The header tests start from
 * the same sample and change its encoded bytes. A test that wants a changed header accepted must
 * compute the CRC again, while the failure cases leave it stale on purpose.
 */
#include "install/transfer/libhdr.h"

#include <gtest/gtest.h>

#include "install/transfer/calc_crc.h"

namespace transfer {
namespace {

// The bytes within each 32-bit field differ, so a swapped or shifted byte shows up in the layout
// test.
SubFileHeader sample() {
  SubFileHeader h;
  h.datetime = 0x21A46C20;
  h.stored_size = 0x01020304;
  h.size = 0xA0B0C0D0;
  h.stored_crc = 0x1234;
  h.crc = 0xBEEF;
  h.fragment = 2;
  h.flags = kLastFragment;
  h.method = kCompressed;
  h.name = "SETUP.EXE";
  return h;
}

TEST(LibHeader, LayoutAsOnDisk) {
  const HeaderBytes b = encode_header(sample());
  // The last two entries are the CRC bytes just computed, so this comparison cannot fail on them;
  // the checks below cover the CRC.
  const HeaderBytes want = {'R', 'R',  1,    41,   0x20, 0x6C, 0xA4,  0x21, 4,    3,   2,
                            1,   0xD0, 0xC0, 0xB0, 0xA0, 0x34, 0x12,  0xEF, 0xBE, 2,   0,
                            1,   0,    11,   0,    'S',  'E',  'T',   'U',  'P',  '.', 'E',
                            'X', 'E',  0,    0,    0,    0,    b[39], b[40]};
  EXPECT_EQ(b, want);
  // The CRC is stored high byte first, so that bytes 2 to 40 run to 0.
  EXPECT_EQ(updcrc(kCrcInit, std::span(b).subspan(2)), 0);
  EXPECT_EQ((b[39] << 8) | b[40], updcrc(kCrcInit, std::span(b).subspan(2, 37)));
}

TEST(LibHeader, RoundTrip) {
  SubFileHeader out;
  ASSERT_EQ(decode_header(encode_header(sample()), &out), HeaderStatus::kOk);
  const SubFileHeader in = sample();
  EXPECT_EQ(out.datetime, in.datetime);
  EXPECT_EQ(out.stored_size, in.stored_size);
  EXPECT_EQ(out.size, in.size);
  EXPECT_EQ(out.stored_crc, in.stored_crc);
  EXPECT_EQ(out.crc, in.crc);
  EXPECT_EQ(out.fragment, in.fragment);
  EXPECT_EQ(out.flags, in.flags);
  EXPECT_EQ(out.method, in.method);
  EXPECT_EQ(out.name, in.name);
}

TEST(LibHeader, Failures) {
  struct Case {
    const char* what;
    int offset;  // byte changed, -1: cut the header short
    int value;
    HeaderStatus want;
    const char* message;
  };
  // One byte is changed per case and the CRC is left as it was, so the first three cases also show
  // that signature, length and type are judged before the CRC. Byte 12 is the low byte of the
  // size, 0xD0 in the sample. The short read keeps 30 bytes, which ends the name at "SETU"; the
  // rest counts as 0 and the CRC fails.
  const Case cases[] = {
      {"no signature", 0, 'X', HeaderStatus::kNoHeader,
       "Corrupted library file - Could not find sub-file header"},
      {"length not 41", 3, 40, HeaderStatus::kNoHeader,
       "Corrupted library file - Could not find sub-file header"},
      {"record type 2", 2, 2, HeaderStatus::kUnknownType, "Unknown record type 2\n"},
      {"a flipped bit", 12, 0xD1, HeaderStatus::kBadCrc, "Corrupted library file header"},
      {"a short read", -1, 0, HeaderStatus::kBadCrc, "Corrupted library file header"},
  };
  for (const Case& c : cases) {
    HeaderBytes b = encode_header(sample());
    // A view of b, not a copy, so the byte changed below is seen through it.
    std::span<const std::uint8_t> in = b;
    if (c.offset < 0) {
      in = in.first(30);
    } else {
      b[static_cast<std::size_t>(c.offset)] = static_cast<std::uint8_t>(c.value);
    }
    SubFileHeader out;
    const HeaderStatus st = decode_header(in, &out);
    EXPECT_EQ(st, c.want) << c.what;
    EXPECT_EQ(header_message(st, out.type), c.message) << c.what;
    // The sample's method is 11, so 0 shows that a failed decode left the field alone.
    EXPECT_EQ(out.method, 0) << c.what;
  }
}

TEST(LibHeader, ThirteenCharacterNameIsCutAtTheField) {
  HeaderBytes b = encode_header(sample());
  // Fills bytes 26 to 38 and leaves no NUL, so the name must end at the field and not run into the
  // CRC bytes.
  for (std::size_t i = 26; i < 39; ++i) b[i] = 'A';
  const std::uint16_t crc = updcrc(kCrcInit, std::span(b).subspan(2, 37));
  b[39] = static_cast<std::uint8_t>(crc >> 8);
  b[40] = static_cast<std::uint8_t>(crc);
  SubFileHeader out;
  ASSERT_EQ(decode_header(b, &out), HeaderStatus::kOk);
  EXPECT_EQ(out.name, std::string(13, 'A'));
}

TEST(LibHeader, MemberNamesThatCouldLeaveTheFolder) {
  // "..A" passes because one character is not a dot, and more than one dot is allowed here, unlike
  // in an 8.3 name.
  for (const char* good : {"README.TXT", "A", "X.Y.Z", "..A"}) {
    EXPECT_TRUE(is_plain_member_name(good)) << good;
  }
  for (const char* bad :
       {"", ".", "..", "...", "C:X.SYS", "\\AUTOEXEC.BAT", "A/B", "..\\X", "A\x01"}) {
    EXPECT_FALSE(is_plain_member_name(bad)) << bad;
  }
}

TEST(LibHeader, DosNames) {
  for (const char* good : {"README.TXT", "A", "12345678.123", "A_B-C$.~1"}) {
    EXPECT_TRUE(is_8_3_name(good)) << good;
  }
  // These include an empty part on either side of the dot, parts one character too long (9 and 4),
  // and "A.B.C", whose extension "B.C" is short enough but holds a dot.
  for (const char* bad :
       {"", "123456789", "A.1234", ".TXT", "A.", "A.B.C", "A B", "A*.TXT", "A+B"}) {
    EXPECT_FALSE(is_8_3_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace transfer

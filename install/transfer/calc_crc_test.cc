#include "install/transfer/calc_crc.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace transfer {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Byte 1 from CRC 0 starts as 0x0100; seven shifts make 0x8000, and the eighth gives 0x1021.
std::uint16_t bitwise_crc(std::uint16_t crc, std::span<const std::uint8_t> data) {
  for (std::uint8_t b : data) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int k = 0; k < 8; ++k) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

// Nine bytes are fewer than one 16-byte step, so only the bytewise loop runs.
TEST(Updcrc, CatalogueCheckValue) { EXPECT_EQ(updcrc(kCrcInit, bytes("123456789")), 0x29B1); }

TEST(Updcrc, CountZeroReturnsStart) { EXPECT_EQ(updcrc(0x1234, {}), 0x1234); }

TEST(Updcrc, TableEntries) {
  EXPECT_EQ(crc_table()[0], 0x0000);
  EXPECT_EQ(crc_table()[1], 0x1021);
  EXPECT_EQ(crc_table()[0x80], 0x9188);
}

// The table-sliced update agrees with the bit-by-bit definition at every
// length and alignment, and runs over data and its CRC to 0.
TEST(Updcrc, AgreesWithBitwiseDefinition) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(300);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t off = 0; off < 9; ++off) {
    for (std::size_t len = 0; len + off <= data.size(); len += 7) {
      const auto part = std::span(data).subspan(off, len);
      ASSERT_EQ(updcrc(kCrcInit, part), bitwise_crc(kCrcInit, part)) << off << " " << len;
    }
  }
  // Long runs go another way on some processors: lengths past it too.
  data.resize(3000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t len = 200; len <= data.size(); len += 61) {
    for (std::size_t off : {0, 3}) {
      const auto part = std::span(data).subspan(off, len - off);
      ASSERT_EQ(updcrc(0x1234, part), bitwise_crc(0x1234, part)) << off << " " << len;
    }
  }
  const std::uint16_t crc = updcrc(kCrcInit, data);
  data.push_back(static_cast<std::uint8_t>(crc >> 8));
  data.push_back(static_cast<std::uint8_t>(crc));
  EXPECT_EQ(updcrc(kCrcInit, data), 0);
}

// The CRC of two stretches joins into the CRC of both, wherever the cut is.
TEST(Updcrc, JoinsStretches) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> data(70000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const std::uint16_t whole = updcrc(kCrcInit, data);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{4095},
                                std::size_t{32768}, data.size() - 1, data.size()}) {
    const auto a = std::span(data).first(cut);
    const auto b = std::span(data).subspan(cut);
    EXPECT_EQ(crc_join(updcrc(kCrcInit, a), updcrc(0, b), b.size()), whole) << cut;
  }
  // One zero byte carries the CRC on as the table does.
  EXPECT_EQ(crc_join(0xBEEF, 0, 1), static_cast<std::uint16_t>((0xBEEF << 8) ^ crc_table()[0xBE]));
}

}  // namespace
}  // namespace transfer

#include "install/transfer/calc_crc.h"

#include <bit>
#include <cstring>

namespace transfer {
namespace {

// Tables for slicing kSlice bytes per step: entry i of table k is the CRC
// contribution of byte i followed by k more bytes; table 0 is the classic one.
constexpr std::size_t kSlice = 16;
// Entries are held in 32 bits: 16-bit loads merged into a running value
// stall on partial registers.
using Tables = std::array<std::array<std::uint32_t, 256>, kSlice>;

constexpr Tables make_tables() {
  Tables t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i << 8);
    for (int k = 0; k < 8; ++k) {
      c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    }
    t[0][i] = c;
  }
  for (unsigned i = 0; i < 256; ++i) {
    for (std::size_t k = 1; k < kSlice; ++k) {
      const std::uint32_t p = t[k - 1][i];
      t[k][i] = ((p << 8) ^ t[0][p >> 8]) & 0xFFFF;
    }
  }
  return t;
}

constexpr Tables kTables = make_tables();

constexpr std::array<std::uint16_t, 256> make_table0() {
  std::array<std::uint16_t, 256> t{};
  for (std::size_t i = 0; i < 256; ++i) t[i] = static_cast<std::uint16_t>(kTables[0][i]);
  return t;
}

constexpr std::array<std::uint16_t, 256> kTable0 = make_table0();

}  // namespace

const std::array<std::uint16_t, 256>& crc_table() { return kTable0; }

std::uint16_t updcrc(std::uint16_t crc, std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  unsigned c = crc;
  while (n >= kSlice) {
    // The CRC's two bytes fold into the first two data bytes; the others
    // only contribute through the tables of their distance from the end.
    // The bytes are taken from two 64-bit loads, first byte lowest.
    const auto& t = kTables;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    if constexpr (std::endian::native == std::endian::big) {
      a = __builtin_bswap64(a);
      b = __builtin_bswap64(b);
    }
    // Only the first two lookups wait for the CRC so far; the other
    // fourteen overlap with them.
    const auto at = [&](std::size_t k, std::uint64_t v, int byte) -> std::uint32_t {
      return t[k][(v >> (8 * byte)) & 0xFF];
    };
    const std::uint32_t rest = at(13, a, 2) ^ at(12, a, 3) ^ at(11, a, 4) ^ at(10, a, 5) ^
                               at(9, a, 6) ^ at(8, a, 7) ^ at(7, b, 0) ^ at(6, b, 1) ^ at(5, b, 2) ^
                               at(4, b, 3) ^ at(3, b, 4) ^ at(2, b, 5) ^ at(1, b, 6) ^ at(0, b, 7);
    c = t[15][((c >> 8) ^ a) & 0xFF] ^ t[14][(c ^ (a >> 8)) & 0xFF] ^ rest;
    p += kSlice;
    n -= kSlice;
  }
  while (n-- > 0) {
    c = ((c << 8) ^ kTables[0][((c >> 8) ^ *p++) & 0xFF]) & 0xFFFF;
  }
  return static_cast<std::uint16_t>(c);
}

}  // namespace transfer

#include "install/transfer/calc_crc.h"

namespace transfer {
namespace {

// Eight tables for slicing eight bytes per step; table 0 is the classic one.
using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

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
    for (std::size_t k = 1; k < 8; ++k) {
      const std::uint16_t p = t[k - 1][i];
      t[k][i] = static_cast<std::uint16_t>((p << 8) ^ t[0][p >> 8]);
    }
  }
  return t;
}

constexpr Tables kTables = make_tables();

}  // namespace

const std::array<std::uint16_t, 256>& crc_table() { return kTables[0]; }

std::uint16_t updcrc(std::uint16_t crc, std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  unsigned c = crc;
  while (n >= 8) {
    // The CRC's two bytes fold into the first two data bytes; the other six
    // only contribute through the tables of their distance from the end.
    c = kTables[7][((c >> 8) ^ p[0]) & 0xFF] ^ kTables[6][(c ^ p[1]) & 0xFF] ^ kTables[5][p[2]] ^
        kTables[4][p[3]] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
        kTables[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) {
    c = ((c << 8) ^ kTables[0][((c >> 8) ^ *p++) & 0xFF]) & 0xFFFF;
  }
  return static_cast<std::uint16_t>(c);
}

}  // namespace transfer

// CRC-16 of the installer: polynomial 1021h, most significant bit first,
// initial value FFFFh, no final inversion: the table, the running update,
// and the CRC of a stretch of an open file.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/crc16.h"

// The table and the update are the pure code of platform/crc16.h, which
// diskpack and the result file share, under the installer's own names;
// calc_crc reads through the installer's smart file layer and is part of
// the installer only (calc_crc_file.cc).

namespace transfer {

inline constexpr std::uint16_t kCrcInit = crc16::kInit;

inline const std::array<std::uint16_t, 256>& crc_table() { return crc16::table(); }

inline std::uint16_t updcrc(std::uint16_t crc, std::span<const std::uint8_t> data) {
  return crc16::update(crc, data);
}

inline std::uint16_t crc_join(std::uint16_t first, std::uint16_t second, std::uint64_t length) {
  return crc16::join(first, second, length);
}

// The CRC (from FFFFh) of the next `length` bytes of the open file, read in
// blocks of the CRC buffer's size and then one read of the rest (a long
// stretch of a plain file: in stripes side by side); FFFFh for a length of
// 0. Read errors are offered for retry. A file that ends early gives the
// CRC of the bytes there were.
std::uint16_t calc_crc(int handle, std::int32_t length);

}  // namespace transfer

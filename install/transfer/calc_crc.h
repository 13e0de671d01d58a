// CRC-16 of the installer: polynomial 1021h, most significant bit first,
// initial value FFFFh, no final inversion: the table, the running update,
// and the CRC of a stretch of an open file.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// The table and the update are pure code shared with diskpack
// (calc_crc.cc); calc_crc reads through the installer's smart file layer
// and is part of the installer only (calc_crc_file.cc).

namespace transfer {

inline constexpr std::uint16_t kCrcInit = 0xFFFF;

// Entry i: i·256 run through eight shifts of the polynomial.
const std::array<std::uint16_t, 256>& crc_table();

// The CRC after running over `data`, starting from `crc`.
std::uint16_t updcrc(std::uint16_t crc, std::span<const std::uint8_t> data);

// The CRC over A then B, from the CRC over A (`first`) and the CRC from 0
// over B (`second`) of `length` bytes: stretches of a file taken side by
// side join into the CRC of the whole.
std::uint16_t crc_join(std::uint16_t first, std::uint16_t second, std::uint64_t length);

// The CRC (from FFFFh) of the next `length` bytes of the open file, read in
// blocks of the CRC buffer's size and then one read of the rest (a long
// stretch of a plain file: in stripes side by side); FFFFh for a length of
// 0. Read errors are offered for retry. A file that ends early gives the
// CRC of the bytes there were.
std::uint16_t calc_crc(int handle, std::int32_t length);

}  // namespace transfer

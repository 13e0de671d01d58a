// CRC-16 of the installer: polynomial 1021h, most significant bit first,
// initial value FFFFh, no final inversion. Only the table and the running
// update live here; reading files for a CRC belongs to the file engine.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace transfer {

inline constexpr std::uint16_t kCrcInit = 0xFFFF;

// Entry i: i·256 run through eight shifts of the polynomial.
const std::array<std::uint16_t, 256>& crc_table();

// The CRC after running over `data`, starting from `crc`.
std::uint16_t updcrc(std::uint16_t crc, std::span<const std::uint8_t> data);

}  // namespace transfer

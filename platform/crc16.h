// CRC-16 with polynomial 1021h, most significant bit first, no final
// inversion (from FFFFh, the CRC the installer and diskpack use throughout:
// blocks of compressed data, library headers, verification, and the files
// a result file names): the table, the running update, and the join of the
// CRCs of two stretches. Pure code, below every layer that needs it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace crc16 {

inline constexpr std::uint16_t kInit = 0xFFFF;

// Entry i: i·256 run through eight shifts of the polynomial.
const std::array<std::uint16_t, 256>& table();

// The CRC after running over `data`, starting from `crc`.
std::uint16_t update(std::uint16_t crc, std::span<const std::uint8_t> data);

// The CRC over A then B, from the CRC over A (`first`) and the CRC from 0
// over B (`second`) of `length` bytes: stretches of a file taken side by
// side join into the CRC of the whole.
std::uint16_t join(std::uint16_t first, std::uint16_t second, std::uint64_t length);

}  // namespace crc16

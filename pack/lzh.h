// Just enough of the LHA archive format to exchange -lh5- streams with other
// archivers: writing a level-0 archive around our streams, and finding the
// members of an archive they wrote (levels 0, 1 and 2).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pack {

// CRC-16/ARC (polynomial A001h reflected, initial 0), LHA's data CRC.
std::uint16_t crc16_arc(std::span<const std::uint8_t> data, std::uint16_t crc = 0);

struct LzhMember {
  std::string name;
  std::string method;  // "-lh5-", "-lh0-" ...
  std::uint32_t original_size = 0;
  std::span<const std::uint8_t> data;  // the stored bytes, inside the archive
};

// One -lh5- member per (name, original, stream) in a level-0 archive.
struct LzhEntry {
  std::string name;
  std::span<const std::uint8_t> original;
  std::span<const std::uint8_t> stream;
};
std::vector<std::uint8_t> write_lzh(std::span<const LzhEntry> entries, std::uint32_t dos_time);

// The members of an archive, or nothing when it is not one we can read.
std::optional<std::vector<LzhMember>> read_lzh(std::span<const std::uint8_t> archive);

}  // namespace pack

/*
 * Frames a stream block by block and, in the other direction, works out how much stream a given
 * stored size can take.
 */
#include "pack/frame.h"

#include <algorithm>

#include "install/transfer/calc_crc.h"

namespace pack {

std::vector<std::uint8_t> frame_blocks(std::span<const std::uint8_t> stream) {
  std::vector<std::uint8_t> out;
  out.reserve(framed_size(stream.size()));
  for (std::size_t b = 0; b < stream.size(); b += kFrameData) {
    const auto block = stream.subspan(b, std::min(kFrameData, stream.size() - b));
    out.insert(out.end(), block.begin(), block.end());
    // Restarts at kCrcInit, so each block's CRC depends on that block alone.
    const std::uint16_t crc = transfer::updcrc(transfer::kCrcInit, block);
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc));
  }
  return out;
}

std::uint64_t data_that_fits(std::uint64_t stored_bytes) {
  const std::uint64_t full = stored_bytes / (kFrameData + 2);
  const std::uint64_t rest = stored_bytes % (kFrameData + 2);
  // A rest of 1 or 2 bytes has no room for data beside its CRC; 5000 stored bytes give 4094 + 902
  // = 4996.
  return full * kFrameData + (rest > 2 ? rest - 2 : 0);
}

}  // namespace pack

// Feeds press stored data: byte 0 chooses whether the blocks get valid CRCs
// (so that the decoder proper sees the rest) and how many fragments the data
// is cut into, and whether the member is decoded on the second thread;
// bytes 1-3 give the uncompressed length (at most 128 KB).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "install/unpack/press.h"
#include "pack/frame.h"
#include "pack/unframe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // The first call sets the decoder up; the choice of thread comes after it.
  static const bool ready = [] {
    std::string error;
    pack::press_member(std::vector<std::uint8_t>{0}, 0, &error);
    return true;
  }();
  (void)ready;
  unpack::set_press_overlap_from(data[0] & 0x40 ? 0 : unpack::kNoOverlap);
  const bool framed = data[0] & 0x80;
  const std::size_t pieces = 1 + (data[0] & 3);
  const std::uint32_t length = (data[1] | (data[2] << 8) | (data[3] << 16)) & 0x1FFFF;
  const std::span<const std::uint8_t> body(data + 4, size - 4);

  std::vector<std::vector<std::uint8_t>> parts;
  const std::size_t step = body.size() / pieces + 1;
  for (std::size_t at = 0; at < body.size() || parts.empty(); at += step) {
    const auto piece = body.subspan(at, std::min(step, body.size() - at));
    parts.push_back(framed ? pack::frame_blocks(piece)
                           : std::vector<std::uint8_t>(piece.begin(), piece.end()));
    if (body.empty()) break;
  }
  std::vector<std::span<const std::uint8_t>> fragments(parts.begin(), parts.end());
  std::size_t produced = 0;
  pack::press_fragments(fragments, length,
                        [&](std::span<const std::uint8_t> d) { produced += d.size(); });
  return 0;
}

// Our encoder, round trip: whatever the input, its stream must decode back
// to the same bytes through the installer's decoder. Byte 0 repeats the rest
// (1 to 8 copies, each changed in one byte), so that inputs have the long,
// slightly different repeats where a match finder goes wrong; its high five
// bits, when not 0, cut the input into parts of 1 to 31 times 997 bytes,
// encoded side by side and joined bit by bit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "pack/frame.h"
#include "pack/lh5enc.h"
#include "pack/unframe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  std::vector<std::uint8_t> input;
  const unsigned copies = 1 + (data[0] & 7);
  for (unsigned k = 0; k < copies; ++k) {
    input.insert(input.end(), body.begin(), body.end());
    if (k > 0 && !body.empty()) input[input.size() - 1 - (data[0] * k) % body.size()] ^= 0x5A;
  }
  const std::size_t part = (data[0] >> 3) == 0 ? pack::kLh5Part : (data[0] >> 3) * 997u;
  std::vector<std::uint8_t> stream = pack::lh5_encode(input, part);
  stream.push_back(0);
  std::string error;
  const std::vector<std::uint8_t> out =
      pack::press_member(pack::frame_blocks(stream), static_cast<std::uint32_t>(input.size()),
                         &error);
  if (!error.empty() || out != input) std::abort();
  return 0;
}

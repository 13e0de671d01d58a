// Runs the installer's decompressor (press) over stored data held in memory:
// one compressed file, given as its fragments in order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace pack {

using Sink = std::function<void(std::span<const std::uint8_t>)>;

// Decodes `size` bytes into `sink`. Returns "" or the decoder's message.
std::string press_fragments(std::span<const std::span<const std::uint8_t>> fragments,
                            std::uint32_t size, const Sink& sink);

// The same for an unsplit member; the output, or the message in `error`.
std::vector<std::uint8_t> press_member(std::span<const std::uint8_t> stored, std::uint32_t size,
                                       std::string* error);

}  // namespace pack

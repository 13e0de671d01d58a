// Runs the installer's decompressor (press) over stored data: one
// compressed file, given as its fragments in order, read as it is decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace pack {

using Sink = std::function<void(std::span<const std::uint8_t>)>;

// Reads fragment k's stored bytes from `pos` on into `into`: the count, or
// -1 when they cannot be read.
using FragmentRead =
    std::function<long(std::size_t k, std::size_t pos, std::span<std::uint8_t> into)>;

// Decodes `size` bytes into `sink` from fragments of the stored sizes given,
// read as the decoder asks for them. Returns "" or the decoder's message.
std::string press_fragments(std::span<const std::uint32_t> stored_sizes, const FragmentRead& read,
                            std::uint32_t size, const Sink& sink);

// The same for fragments held in memory.
std::string press_fragments(std::span<const std::span<const std::uint8_t>> fragments,
                            std::uint32_t size, const Sink& sink);

// The same for an unsplit member; the output, or the message in `error`.
std::vector<std::uint8_t> press_member(std::span<const std::uint8_t> stored, std::uint32_t size,
                                       std::string* error);

}  // namespace pack

// Block copies into and out of text video memory. On a colour graphics
// adapter a copy first waits for the vertical retrace, so that the screen
// does not show snow; the wait gives up after 199 status reads.
#pragma once

#include <cstdint>
#include <span>

namespace console {

void vpoke(std::uint16_t segment, std::uint16_t offset, std::span<const std::uint8_t> source,
           bool wait);
void vpeek(std::uint16_t segment, std::uint16_t offset, std::span<std::uint8_t> destination,
           bool wait);

}  // namespace console

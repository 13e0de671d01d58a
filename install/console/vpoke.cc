/*
 * Copies bytes between a caller's span and video memory one at a time, after an optional wait for
 * the vertical retrace.
 */
#include "install/console/vpoke.h"

#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/video.h"

namespace console {
namespace {

constexpr std::uint16_t kStatusPort = 0x3DA;
constexpr std::uint8_t kVerticalRetrace = 0x08;
constexpr int kMaxPolls = 199;

// When the polls run out the copy goes ahead anyway, so a status port that never shows the bit
// cannot hang the program.
void wait_for_retrace(bool wait) {
  if (!wait) return;
  for (int i = 0; i < kMaxPolls; ++i) {
    if (ports::inp(kStatusPort) & kVerticalRetrace) return;
  }
}

}  // namespace

void vpoke(std::uint16_t segment, std::uint16_t offset, std::span<const std::uint8_t> source,
           bool wait) {
  wait_for_retrace(wait);
  for (std::size_t i = 0; i < source.size(); ++i) {
    // The offset wraps at 64 KB: a copy running past 0xFFFF goes on at offset 0 of the same
    // segment.
    vm::pokeb(segment, static_cast<std::uint16_t>(offset + i), source[i]);
  }
  video::touched();
}

void vpeek(std::uint16_t segment, std::uint16_t offset, std::span<std::uint8_t> destination,
           bool wait) {
  wait_for_retrace(wait);
  for (std::size_t i = 0; i < destination.size(); ++i) {
    destination[i] = vm::peekb(segment, static_cast<std::uint16_t>(offset + i));
  }
}

}  // namespace console

// The port bus of the virtual machine: inp/outp reach simulated devices
// (CMOS 70h/71h, the CGA status port, the graphics controller, the sound
// card). Every access can be traced to a file, one line each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/profile.h"

namespace ports {

// A device answering a range of ports.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::uint8_t in(std::uint16_t port) = 0;
  virtual void out(std::uint16_t port, std::uint8_t value) = 0;
};

std::uint8_t inp(std::uint16_t port);
void outp(std::uint16_t port, std::uint8_t value);

// Attaches a device to ports [first, last]; replaces what answered there.
void attach(std::uint16_t first, std::uint16_t last, std::shared_ptr<Device> device);
// Removes every device and the trace; the machine's boot attaches the
// standard ones again.
void reset();
// Writes each access to `file` as "in 3DA 09" / "out 070 17" (port and
// value in hexadecimal); an empty path stops tracing.
void trace_to(const std::filesystem::path& file);

// Standard devices of the machine: CMOS (with the extended-memory size),
// the display status port and, on EGA and VGA, the graphics controller.
void attach_standard_devices(const vm::Profile& profile);

}  // namespace ports

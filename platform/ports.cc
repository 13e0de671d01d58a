/*
 * Routes port reads and writes to emulated devices. inp and outp look the port up in one
 * process-wide map of ranges; with no device there, a read gives FFh and a write is dropped, and
 * both still go to the trace when it is open. reset empties the map and closes the trace, so it
 * has to come before attaching devices and trace_to.
 */
#include "platform/ports.h"

#include <cstdio>
#include <fstream>
#include <map>

namespace ports {
namespace {

struct Range {
  std::uint16_t last;
  std::shared_ptr<Device> device;
};

struct Bus {
  std::map<std::uint16_t, Range> ranges;  // by first port
  std::ofstream trace;
};

Bus& bus() {
  static Bus b;
  return b;
}

// Steps back from the first range that starts above the port, which is enough because attach keeps
// ranges from overlapping. With 70h-71h and 3CEh-3CFh attached, 71h finds the first range; 72h
// lands on it too but lies past its end, so it gives null.
Device* device_at(std::uint16_t port) {
  auto& r = bus().ranges;
  auto it = r.upper_bound(port);
  if (it == r.begin()) return nullptr;
  --it;
  return port <= it->second.last ? it->second.device.get() : nullptr;
}

void trace(const char* dir, std::uint16_t port, std::uint8_t value) {
  auto& t = bus().trace;
  if (!t.is_open()) return;
  char line[32];
  std::snprintf(line, sizeof line, "%s %03X %02X\n", dir, port, value);
  t << line;
  t.flush();
}

// CMOS RAM behind the index port 70h and the data port 71h: registers 17h
// and 18h hold the extended memory in KB.
class Cmos : public Device {
 public:
  explicit Cmos(unsigned extended_kb) {
    // Low byte first, and the same pair again in 30h and 31h: 15360 KB is 3C00h, stored as 00h and
    // 3Ch.
    regs_[0x17] = static_cast<std::uint8_t>(extended_kb & 0xFF);
    regs_[0x18] = static_cast<std::uint8_t>((extended_kb >> 8) & 0xFF);
    regs_[0x30] = regs_[0x17];
    regs_[0x31] = regs_[0x18];
  }
  std::uint8_t in(std::uint16_t port) override {
    return port == 0x71 ? regs_[index_ & 0x7F] : 0xFF;
  }
  void out(std::uint16_t port, std::uint8_t value) override {
    if (port == 0x70) {
      index_ = value;
    } else {
      regs_[index_ & 0x7F] = value;
    }
  }

 private:
  std::uint8_t regs_[128] = {};
  std::uint8_t index_ = 0;
};

// The display status port (3DAh colour, 3BAh monochrome): the retrace
// bits change between reads, as on a real adapter.
class DisplayStatus : public Device {
 public:
  std::uint8_t in(std::uint16_t) override {
    // Flips bits 0 and 3 together, so reads give F9h, F0h, F9h and so on, and a loop waiting for
    // either state ends.
    toggle_ ^= 0x09;
    return static_cast<std::uint8_t>(0xF0 | toggle_);
  }
  void out(std::uint16_t, std::uint8_t) override {}

 private:
  std::uint8_t toggle_ = 0;
};

// The EGA/VGA graphics controller: index port 3CEh, data port 3CFh. A VGA
// reads its registers back; an EGA's are write-only.
class GraphicsController : public Device {
 public:
  explicit GraphicsController(bool readable) : readable_(readable) {}
  std::uint8_t in(std::uint16_t port) override {
    if (!readable_) return 0xFF;
    return port == 0x3CE ? index_ : regs_[index_ & 0x0F];
  }
  void out(std::uint16_t port, std::uint8_t value) override {
    if (port == 0x3CE) {
      index_ = value;
    } else {
      regs_[index_ & 0x0F] = value;
    }
  }

 private:
  bool readable_;
  std::uint8_t index_ = 0;
  std::uint8_t regs_[16] = {};
};

}  // namespace

std::uint8_t inp(std::uint16_t port) {
  Device* d = device_at(port);
  const std::uint8_t v = d ? d->in(port) : 0xFF;
  trace("in", port, v);
  return v;
}

void outp(std::uint16_t port, std::uint8_t value) {
  trace("out", port, value);
  if (Device* d = device_at(port)) d->out(port, value);
}

void attach(std::uint16_t first, std::uint16_t last, std::shared_ptr<Device> device) {
  auto& r = bus().ranges;
  for (auto it = r.begin(); it != r.end();) {
    // An overlapped range goes whole, not just the shared ports: attaching 3CFh-3D0h over
    // 3CEh-3CFh leaves 3CEh without a device.
    const bool overlaps = it->first <= last && it->second.last >= first;
    it = overlaps ? r.erase(it) : std::next(it);
  }
  r[first] = Range{last, std::move(device)};
}

void reset() {
  bus().ranges.clear();
  if (bus().trace.is_open()) bus().trace.close();
}

void trace_to(const std::filesystem::path& file) {
  auto& t = bus().trace;
  if (t.is_open()) t.close();
  // Appends to what the file holds; an empty path just ends the tracing.
  if (!file.empty()) t.open(file, std::ios::app);
}

void attach_standard_devices(const vm::Profile& profile) {
  attach(0x70, 0x71, std::make_shared<Cmos>(profile.cmos_extended_kb));
  const bool mono = profile.adapter == "mono";
  attach(mono ? 0x3BA : 0x3DA, mono ? 0x3BA : 0x3DA, std::make_shared<DisplayStatus>());
  if (profile.adapter == "ega" || profile.adapter == "vga") {
    attach(0x3CE, 0x3CF, std::make_shared<GraphicsController>(profile.adapter == "vga"));
  }
}

}  // namespace ports

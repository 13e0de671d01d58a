/*
 * Emulates a card's configuration logic as a device on the port bus and keeps its registers in a
 * text file. attach() puts a sleeping Card on ports 200h to 206h; writes reach out(), which
 * follows the wake sequence and afterwards selects and stores registers. Waking loads the file,
 * and later register writes save it again. When register 2 names a port outside the card's own
 * range, a ReadBackPort that shares ownership of the Card answers there.
 */
#include "platform/card.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "platform/machine.h"
#include "platform/ports.h"

namespace card {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kLastPort = kWakePort + kWakeSequence.size() - 1;
constexpr std::uint8_t kNoAnswer = 0xFF;  // what a read of an undriven port gives

// from_chars takes no sign, "0x" or leading blank, and the end check refuses trailing characters:
// "7F" gives 127, while "1FF", "zz" and "" give nothing.
std::optional<std::uint8_t> parse_hex_byte(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || end != text.data() + text.size() || value > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

class Card : public ports::Device, public std::enable_shared_from_this<Card> {
 public:
  explicit Card(fs::path file) : file_(std::move(file)) {}

  std::uint8_t in(std::uint16_t port) override { return read_back(port); }

  void out(std::uint16_t port, std::uint8_t value) override {
    if (port >= kWakePort) {
      wake_step(port - kWakePort, value);
    } else if (!awake_) {
      return;
    } else if (port == kIndexPort) {
      // Stored unchecked; the range tests on data writes and on reads deal with an index past the
      // last register, so index 40 stores nothing and reads FFh.
      index_ = value;
    } else if (port == kDataPort && index_ < kRegisterCount) {
      registers_[index_] = value;
      save();
      if (index_ == kReadBackRegister) place_read_back();
    }
  }

  // The selected register, when `port` is the programmed read-back port.
  std::uint8_t read_back(std::uint16_t port) const {
    // Compares with the port programmed now, so a ReadBackPort still on the bus after register 2
    // has changed answers FFh.
    if (!awake_ || port != read_back_port() || index_ >= kRegisterCount) return kNoAnswer;
    return registers_[index_];
  }

 private:
  std::uint16_t read_back_port() const {
    return static_cast<std::uint16_t>(registers_[kReadBackRegister] << 2);
  }

  // The sequence must arrive in order; any other write starts it again.
  void wake_step(std::size_t slot, std::uint8_t value) {
    if (awake_) return;
    if (slot == step_ && value == kWakeSequence[slot]) {
      ++step_;
    } else {
      // A wrong write that is itself the first byte at 204h counts as a new start: K, K, V, 0 at
      // 204h, 204h, 205h, 206h still wakes the card.
      step_ = (slot == 0 && value == kWakeSequence[0]) ? 1 : 0;
    }
    if (step_ < kWakeSequence.size()) return;
    awake_ = true;
    // Checked before loading, so a foreign file is not read; refused_ then makes save() return
    // early, and the registers start at 0 and live in memory.
    refused_ = !is_register_file(file_);
    if (refused_) {
      std::cerr << "card: " << file_.string() << " is not a register file; it is left as it is\n";
      vm::machine().card_state_lost = true;
    } else {
      registers_ = load_registers(file_);
    }
    // Must follow the loading, so that a register 2 restored from the file takes effect without
    // being written again.
    place_read_back();
  }

  // A read-back port outside the card's own ports gets a small device of
  // its own on the bus; the card's own ports answer through in().
  void place_read_back();

  void save() {
    if (refused_ || save_registers(file_, registers_)) return;
    vm::machine().card_state_lost = true;
    if (warned_) return;
    warned_ = true;
    std::cerr << "card: cannot write the register file " << file_.string() << "\n";
  }

  fs::path file_;
  Registers registers_{};
  bool awake_ = false;
  std::size_t step_ = 0;
  std::uint8_t index_ = 0;
  bool warned_ = false;
  bool refused_ = false;  // the state file is something else: never written
};

class ReadBackPort : public ports::Device {
 public:
  explicit ReadBackPort(std::shared_ptr<const Card> card) : card_(std::move(card)) {}
  std::uint8_t in(std::uint16_t port) override { return card_->read_back(port); }
  void out(std::uint16_t, std::uint8_t) override {}

 private:
  std::shared_ptr<const Card> card_;
};

// Defined after ReadBackPort because it creates one. shared_from_this() needs a Card owned by a
// shared_ptr, which attach() provides.
void Card::place_read_back() {
  const std::uint16_t port = read_back_port();
  if (port >= kIndexPort && port <= kLastPort) return;
  ports::attach(port, port, std::make_shared<ReadBackPort>(shared_from_this()));
}

}  // namespace

fs::path state_file(const vm::Profile& profile) {
  if (!profile.card_state.empty()) return profile.card_state;
  fs::path base;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".local" / "state";
  } else {
    base = fs::current_path();
  }
  return base / "diskset" / "card-registers";
}

namespace {

// One line of a register file: empty, a "#" comment, or "index value". The
// value is stored in `r` when the line sets a register; false for any other line.
bool register_line(std::string_view line, Registers& r) {
  // getline leaves the CR of a CR LF ending, which would make the value unreadable as hexadecimal.
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return true;
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos) return false;
  const auto index = parse_hex_byte(line.substr(0, blank));
  const auto value = parse_hex_byte(line.substr(blank + 1));
  if (!index || !value || *index >= kRegisterCount) return false;
  r[*index] = *value;
  return true;
}

}  // namespace

Registers load_registers(const fs::path& file) {
  Registers r{};
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) register_line(line, r);
  return r;
}

bool is_register_file(const fs::path& file) {
  std::error_code ec;
  const auto st = fs::status(file, ec);
  if (!fs::exists(st)) return true;
  if (!fs::is_regular_file(st)) return false;
  std::ifstream in(file);
  Registers r{};
  std::string line;
  while (std::getline(in, line)) {
    if (!register_line(line, r)) return false;
  }
  return !in.bad();
}

// Writes a ".new" file in the same folder and renames it over the old one, so a failed write
// leaves the old registers in place. The inner block closes the stream before the rename. A folder
// that cannot be created shows up as a failed flush().
bool save_registers(const fs::path& file, const Registers& registers) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  fs::path temp = file;
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "# card configuration registers: index value (hexadecimal)\n";
    for (std::size_t i = 0; i < registers.size(); ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "%02zX %02X\n", i, registers[i]);
      out << line;
    }
    if (!out.flush()) return false;
  }
  fs::rename(temp, file, ec);
  if (!ec) return true;
  fs::remove(temp, ec);
  return false;
}

void attach(const vm::Profile& profile) {
  ports::attach(kIndexPort, kLastPort, std::make_shared<Card>(state_file(profile)));
}

}  // namespace card

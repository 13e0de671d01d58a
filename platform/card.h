// The sound card's configuration logic on the port bus: it wakes up on a
// three-byte sequence written to ports 204h-206h, then takes a register
// index at 200h and a value at 201h, and answers reads of the selected
// register on the read-back port programmed in register 2. The registers
// live in a state file, so a later run sees them. Not the card's functions.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/profile.h"

namespace card {

inline constexpr std::uint16_t kIndexPort = 0x200;
inline constexpr std::uint16_t kDataPort = 0x201;
inline constexpr std::uint16_t kWakePort = 0x204;  // and the two after it
// The bytes the configuration logic waits for at 204h, 205h and 206h.
inline constexpr std::array<std::uint8_t, 3> kWakeSequence = {'K', 'V', 0x00};
// Register 2 holds the read-back port shifted right by two.
inline constexpr std::uint8_t kReadBackRegister = 2;

inline constexpr std::size_t kRegisterCount = 32;
using Registers = std::array<std::uint8_t, kRegisterCount>;

// The file the registers are kept in: the profile's `card_state`, or
// "diskset/card-registers" under the user's state folder ($XDG_STATE_HOME,
// else ~/.local/state).
std::filesystem::path state_file(const vm::Profile& profile);

// Reads a register file; a missing file is a card with every register 0.
// Lines it cannot read leave their register at 0.
Registers load_registers(const std::filesystem::path& file);
// May the card replace the file: is it missing, or a register file, every
// line of it empty, a "#" comment or "index value"? Anything else (a profile,
// a document) is never overwritten.
bool is_register_file(const std::filesystem::path& file);
// Writes the registers, one "index value" line each in hexadecimal,
// replacing the file in one step. False when it cannot be written.
bool save_registers(const std::filesystem::path& file, const Registers& registers);

// Puts the card on the bus of the machine (vm::boot calls it). The card is
// asleep until it is woken; it reads its state file only then.
void attach(const vm::Profile& profile);

}  // namespace card

// Start-up registration: resets the reader and the tokenizer, clears the
// Project record, examines the machine (memory, ports, keyboard, console
// driver, disk compression, expanded memory, processor, drives) and creates
// the built-in variables and functions in their fixed order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "install/core/var.h"

// The DOS version, taken by `init`.
int osmajor();
int osminor();

// Word 0: ports found; words 1-4: COM1-COM4 (LPT1-LPT4) from the BIOS data
// area, 0 where absent.
const std::array<std::uint16_t, 5>& com_addr();
const std::array<std::uint16_t, 5>& lpt_addr();

// The disk-compression driver's data block (segment:offset), if loaded.
std::optional<std::uint32_t> stacker_pointer();

// The expanded-memory manager: version and 16 KB pages (0 without one).
struct EmmStatus {
  std::uint8_t major = 0, minor = 0;
  std::uint16_t total = 0, avail = 0;
};
EmmStatus emm_stat();

// 86, 286, 386 or 486.
int cputype();

// One row of the start-up registration: a variable with its value, or a
// function (flags kFunction) with its handler.
struct Builtin {
  std::string_view name;
  std::int16_t kind;
  std::uint8_t flags;
  void (*routine)(Project&, int, Variable&);  // functions; null: not in this build
  void (*value)(Project&, Variable&);         // variables; null: zero
};
inline constexpr std::uint8_t kFunction = kComputed | kReadOnly;
// The registration table, in creation order.
std::span<const Builtin> builtins();

void init(Project& project);

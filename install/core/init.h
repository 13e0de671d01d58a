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
// function (flags kFunction), whose routine the function table gives.
struct Builtin {
  std::string_view name;
  std::int16_t kind;
  std::uint8_t flags;
  void (*value)(Project&, Variable&);  // variables; null: zero
};
inline constexpr std::uint8_t kFunction = kComputed | kReadOnly;
// The registration table, in creation order.
std::span<const Builtin> builtins();

// A built-in function's routine, by the function's name. The routines live
// above the language (the function library, the system-file editors); the
// program puts its table in at start-up, before `init`.
using FunctionRoutine = void (*)(Project& project, int handle, Variable& self);
struct FunctionHandler {
  std::string_view name;
  FunctionRoutine routine;
};
void set_function_table(std::span<const FunctionHandler> table);
// The routine of the function `name`: f_not_available when the table has
// none.
FunctionRoutine function_routine(std::string_view name);

// Stands in for a function this build does not have: a script that calls
// it stops with a syntax error naming the function.
void f_not_available(Project& project, int handle, Variable& self);

void init(Project& project);

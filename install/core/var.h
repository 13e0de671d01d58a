// Variables, the symbol table and the Project record: every at-sign name
// that is not a keyword is a variable record in one list searched by
// upper-cased name; built-in functions are records whose handler runs on
// lookup. Not the assignment statement (assignmt.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Kinds of variable records.
inline constexpr std::int16_t kProcedure = 1, kInteger = 2, kQString = 3, kDir = 4, kDrive = 5,
                              kLabel = 6, kByteValue = 7;

// Flags of variable records.
inline constexpr std::uint8_t kComputed = 1, kReadOnly = 2, kSimulatable = 4;

// Bits of the Project's flags word.
inline constexpr std::uint16_t kVerifyFlag = 2, kTerseFlag = 4;

struct Project;
struct Variable;
struct DiskRecord;
struct AutoexecPlan;
struct ConfigPlan;

// A function's handler: reads its arguments from the script and leaves its
// result in its own record.
using VarHandler = std::function<void(Project& project, int handle, Variable& self)>;

struct Variable {
  std::int16_t kind = 0;
  std::string name;                         // upper case, at-sign included
  std::int32_t integer_value = 0;           // labels: file position
  std::uint8_t byte_value = 0;              // drive letter, byte result; labels: block token
  std::uint32_t label_line = 0;             // labels: `script_line` at the label
  std::int32_t label_budget = 0;            // labels: `max_script` at the label
  std::optional<std::string> string_value;  // null: no text
  VarHandler handler;                       // functions only
  std::uint8_t flags = 0;
  Variable* next = nullptr;  // next record of the table
};

struct Project {
  Variable* name_var = nullptr;
  Variable* version_var = nullptr;
  Variable* indrive = nullptr;
  Variable* outdrive = nullptr;
  std::uint16_t flags = 0;
  std::uint32_t required = 0;
  std::vector<std::uint16_t> options;  // selected option numbers, newest first
  Variable* variables = nullptr;       // head of the symbol table
  Variable* subdir = nullptr;
  std::string groups;                // letters of the selected groups
  AutoexecPlan* autoexec = nullptr;  // AUTOEXEC.BAT directives; none: not touched
  ConfigPlan* config = nullptr;      // CONFIG.SYS directives; none: not touched
  DiskRecord* disks = nullptr;       // the plan's first disk; none: nothing to install
};

// The run's one Project record, for the readers that reach variables
// without being handed it (the tokenizer's quoted strings).
void register_project(Project* project);
Project& registered_project();

// Appends a new record (kind and flags 1, 2, 4) and returns it; does not
// look for an existing record of the same name.
Variable* insert_var(Project& project, std::string_view name, std::int16_t kind,
                     std::uint8_t flags);
// A built-in function: computed and read-only, with its handler.
Variable* insert_func(Project& project, std::string_view name, std::int16_t kind,
                      VarHandler handler);
// The first record of that name (case ignored), or null.
Variable* find_var(Project& project, std::string_view name);
// `find_var`, running the handler of a function: every script reference.
Variable* lookup_var(Project& project, int handle, std::string_view name);
// `find_var` without running handlers; a missing name is a fatal error.
Variable& var(Project& project, std::string_view name);

// The kind a declaration keyword gives (@INTEGER, @DIR, @DRIVE, @QSTRING,
// @BYTE); 0 for any other token. A declared @BYTE is a directory variable.
std::int16_t declared_kind(int token);

std::string upper(std::string_view text);

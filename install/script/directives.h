// The AUTOEXEC.BAT and CONFIG.SYS directive blocks: @SetAutoexec and
// @SetConfig collect what a product needs in the start-up files into two
// records of the Project. Reading only; the editors that apply them to the
// files are install/sysfiles/modify.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Project;

// How a plan's changes are applied: the mode keyword's token.
inline constexpr std::int16_t kModeOverwrite = 82, kModeAskOverwrite = 83, kModeDiskProto = 84,
                              kModeScreenProto = 85;
// Kinds of SetDirective: the keyword's token.
inline constexpr std::int16_t kSetReplace = 152, kSetAppend = 153, kSetPrepend = 154;

// Bit of plan_flags: report each change while the real file is changed.
inline constexpr std::uint8_t kPlanVerbose = 0x01;
// Bit of set_flags: an existing SET line of the file has taken the directive.
inline constexpr std::uint8_t kSetApplied = 0x01;

// Table sizes: each table ends with an end mark, so a block holds one line
// fewer than its table.
inline constexpr std::size_t kPathNodes = 357, kVerbatimLines = 255, kDeviceLines = 510;

// One @SetReplace, @SetAppend or @SetPrepend, in script order.
struct SetDirective {
  std::int16_t kind = 0;            // kSetReplace, kSetAppend, kSetPrepend
  std::string name;                 // the environment variable
  std::vector<std::string> values;  // the value nodes (@SetReplace: the whole value)
  std::uint8_t set_flags = 0;       // kSetApplied
};

struct AutoexecPlan {
  std::vector<std::string> path_nodes;  // directories for the PATH line, in order
  std::vector<std::string> verbatim;    // whole lines to add, in order
  std::int16_t mode = kModeScreenProto;
  std::vector<SetDirective> sets;
  std::uint8_t plan_flags = kPlanVerbose;
};

struct ConfigPlan {
  char lastdrive = 0;                // "A" to "Z"; 0: none
  std::uint16_t files = 0;           // 8 to 255; 0: none
  std::uint16_t buffers = 0;         // 1 to 99; 0: none
  std::vector<std::string> devices;  // DEVICE lines: driver path and parameters
  std::int16_t mode = kModeScreenProto;
  std::uint8_t plan_flags = kPlanVerbose;
};

// The next node of a list of directories at `cursor`: the run of path
// characters in the text up to the next ";" (the cursor moves behind it);
// parts without any path character are passed over. None when the text is
// used up.
std::optional<std::string> get_next_node(std::string_view& cursor);
// A directive whose values are the nodes of `text`, in order.
SetDirective build_node_list(std::string_view text);

// Block handlers of the statement compiler (the start keyword has been
// read); each block resets the mode and the reporting of its record.
void get_autoexec(int& handle, Project& project);
void get_config(int& handle, Project& project);

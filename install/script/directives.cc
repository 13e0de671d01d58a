/*
 * Reads the @SetAutoexec and @SetConfig blocks of a script into the plan records of the Project.
 * Each block handler loops over block_token until the end keyword, hands its own directives to a
 * reader and leaves the rest to one shared routine for modes, @Terse and conditionals. The readers
 * check syntax and limits as they go and report through error, expected or unexpected. A record
 * outlives its block, so a second block of the same kind works on what the first one left. Some
 * fields are reset by every block, others are replaced only when their directive turns up again.
 */
#include "install/script/directives.h"

#include "install/core/emem.h"
#include "install/core/error.h"
#include "install/core/getoken.h"
#include "install/core/readch.h"
#include "install/core/var.h"
#include "install/script/compile.h"

namespace {

// Keywords of the two blocks (keyword table numbers).
constexpr int kPathKw = 66, kFilesKw = 67, kBuffersKw = 68, kLastDriveKw = 70, kVerbatimKw = 79,
              kDeviceKw = 80;

bool is_path_char(char ch) {
  // Made unsigned first, because a plain char above 127 may be negative and would slip past the
  // range test below.
  const auto c = static_cast<unsigned char>(ch);
  if (c >= 0x80) return false;
  if (is_letter(c) || is_digit(c)) return true;
  // Space, ";", "|" and "~" are not listed, so each of them ends a node: "A220 I5" gives "A220".
  static constexpr std::string_view kOthers = ".`:$&#@!%'()-{}_/\\";
  return kOthers.find(ch) != std::string_view::npos;
}

bool is_mode(int token) {
  return token == kModeOverwrite || token == kModeAskOverwrite || token == kModeDiskProto ||
         token == kModeScreenProto;
}

bool is_set_kind(int token) {
  return token == kSetReplace || token == kSetAppend || token == kSetPrepend;
}

// Does `line` begin with `word` (any case) followed by white space?
bool begins_with_word(const std::string& line, std::string_view word) {
  // `word` must be in capitals. The strict size test guarantees a character behind the word, so
  // "SETUP" fails on its "U" and a bare "SET" fails on length.
  return line.size() > word.size() && upper(line.substr(0, word.size())) == word &&
         is_white(static_cast<unsigned char>(line[word.size()]));
}

// A quoted string, or the fatal `expected` with `what`.
std::string quoted(int handle, Project& project, const char* what) {
  // skip_white only looks at the quote and leaves it unread, so get_str still finds its opening
  // mark.
  if (skip_white(handle) != '"') expected("%s", what);
  return get_str(handle, project);
}

// @Path [=] "dir;dir;..."
void read_path(int handle, Project& project, AutoexecPlan& plan, bool& seen) {
  // `seen` belongs to one block: a second @Path there is refused, while one in a later block
  // replaces the earlier nodes.
  if (seen) error("only 1 PATH command allowed");
  seen = true;
  int c = skip_white(handle);
  // The "=" was only peeked at and has to be read before looking for the quote. Without "=", the
  // quote must come at once, which is why the other branch asks for "=".
  if (c == '=') {
    readch(handle, 1);
    c = skip_white(handle);
    if (c != '"') expected("a PATH node");
  } else if (c != '"') {
    expected("=");
  }
  const std::string text = get_str(handle, project);
  // A script string is far shorter than the table: at most 500 characters
  // make at most 250 nodes.
  plan.path_nodes = build_node_list(text).values;
}

// @Verbatim "line"
void read_verbatim(int handle, Project& project, AutoexecPlan& plan, bool& seen) {
  // The first @Verbatim of a block drops the lines of earlier blocks; a block without any keeps
  // them. Clearing before the count makes the limit apply to this block alone.
  if (!seen) plan.verbatim.clear();
  seen = true;
  // Keeps room for the end mark: with 254 lines held, 254 + 1 reaches 255 and the next one is
  // refused.
  if (plan.verbatim.size() + 1 >= kVerbatimLines) {
    error("only %d %s commands allowed", static_cast<int>(kVerbatimLines), "@VERBATIM");
  }
  const std::string line = quoted(handle, project, "a quoted text string");
  if (begins_with_word(line, "SET")) {
    error("Do not use @Verbatim for SET commands; use @SetReplace()");
  }
  if (begins_with_word(line, "PATH")) error("Do not use @Verbatim for PATH commands; use @Path");
  plan.verbatim.push_back(line);
}

// @SetReplace|@SetAppend|@SetPrepend (name, value)
void read_set(int handle, Project& project, AutoexecPlan& plan, int kind) {
  std::optional<std::string> name, value;
  getfunction(handle, project, {string_arg(name), string_arg(value)});
  // Compared in capitals, so "path" is refused as well. PATH has its own node list in the plan.
  if (upper(name.value_or("")) == "PATH") {
    error("Don't use an @Set... on the PATH variable; use @Path instead.");
  }
  SetDirective d;
  if (kind == kSetReplace) {
    // A replacement stays one value, blanks and semicolons included, whereas the other two kinds
    // are split into nodes.
    d.values.push_back(value.value_or(""));
  } else {
    d = build_node_list(value.value_or(""));
  }
  // Kind and name are set last because the assignment from build_node_list overwrites the whole
  // record.
  d.kind = static_cast<std::int16_t>(kind);
  d.name = name.value_or("");
  plan.sets.push_back(std::move(d));
}

// @LastDrive = letter
char read_lastdrive(int handle, int keyword) {
  match(handle, "=");
  const int c = get_char(handle);
  if (!is_letter(c)) unexpected("%c as a parameter to %s", c, keyword_text(keyword));
  const int letter = upper(std::string(1, static_cast<char>(c)))[0];
  // Holds the result to the plain alphabet, whatever else is_letter may accept; "q" has become "Q"
  // by now.
  if (letter < 'A' || letter > 'Z') expected("a letter from A and Z");
  return static_cast<char>(letter);
}

// @Device = "driver [parameters]"
void read_device(int handle, Project& project, ConfigPlan& plan, bool& seen) {
  // Same scheme as for @Verbatim: the first @Device of a block replaces the earlier list, and 509
  // lines are the most it can hold.
  if (!seen) plan.devices.clear();
  seen = true;
  match(handle, "=");
  if (plan.devices.size() + 1 >= kDeviceLines) {
    error("only %d %s commands allowed", static_cast<int>(kDeviceLines), "@DEVICE");
  }
  plan.devices.push_back(quoted(handle, project, "a DEVICE name"));
}

// The callers' ranges, 8 to 255 and 1 to 99, fit the 16-bit result, so the cast loses nothing.
std::uint16_t read_number(int handle, int keyword, std::int32_t low, std::int32_t high) {
  match(handle, "=");
  return static_cast<std::uint16_t>(get_long(handle, keyword_text(keyword), low, high));
}

// What both blocks take besides their directives: a mode, @Terse, or a
// conditional; anything else is unexpected.
template <typename Plan>
void mode_terse_or_conditional(int& handle, Project& project, Plan& plan, int t) {
  if (is_mode(t)) {
    plan.mode = static_cast<std::int16_t>(t);
  } else if (t == tok::kTerse) {
    // Clears the one bit and leaves the others; the next block's handler sets it again.
    plan.plan_flags &= static_cast<std::uint8_t>(~kPlanVerbose);
  } else if (execute_if(handle, project, t) == 0) {
    unexpected("%s", token_text(t).c_str());
  }
}

}  // namespace

// An empty part moves the cursor on and the loop tries the next one, so "A;;B" gives "A", then
// "B". Whatever follows the first run within a part is lost.
std::optional<std::string> get_next_node(std::string_view& cursor) {
  while (!cursor.empty()) {
    const std::size_t semicolon = cursor.find(';');
    std::string_view part = cursor.substr(0, semicolon);
    cursor =
        semicolon == std::string_view::npos ? std::string_view() : cursor.substr(semicolon + 1);
    std::size_t first = 0;
    while (first < part.size() && !is_path_char(part[first])) ++first;
    std::size_t last = first;
    while (last < part.size() && is_path_char(part[last])) ++last;
    if (last > first) return std::string(part.substr(first, last - first));
  }
  return std::nullopt;
}

SetDirective build_node_list(std::string_view text) {
  SetDirective d;
  while (auto node = get_next_node(text)) d.values.push_back(std::move(*node));
  return d;
}

// @SetAutoexec { @Path [=] "dirs" | @Verbatim "line" | @SetReplace (name, value)
//                | @SetAppend (name, value) | @SetPrepend (name, value) | @Overwrite
//                | @AskOverwrite | @DiskProto | @ScreenProto | @Terse | conditional } @EndAutoexec
void get_autoexec(int& handle, Project& project) {
  // Allocated by the first block only; later blocks reuse the record, which is how their lists can
  // carry over.
  if (project.autoexec == nullptr) ememnew(project.autoexec, "get_autoexec 1");
  AutoexecPlan& plan = *project.autoexec;
  plan.mode = kModeScreenProto;
  plan.plan_flags |= kPlanVerbose;
  plan.sets.clear();  // the directives of an earlier block are dropped
  bool path_seen = false, verbatim_seen = false;
  for (int t; (t = block_token(handle, tok::kEndAutoexec, "end of file", false)) != kBlockOver;) {
    if (t == kPathKw) {
      read_path(handle, project, plan, path_seen);
    } else if (t == kVerbatimKw) {
      read_verbatim(handle, project, plan, verbatim_seen);
    } else if (is_set_kind(t)) {
      read_set(handle, project, plan, t);
    } else {
      mode_terse_or_conditional(handle, project, plan, t);
    }
  }
}

// @SetConfig { @Files = n | @Buffers = n | @LastDrive = letter | @Device = "line"
//              | @Overwrite | @AskOverwrite | @DiskProto | @ScreenProto | @Terse
//              | conditional } @EndConfig
void get_config(int& handle, Project& project) {
  if (project.config == nullptr) ememnew(project.config, "get_config 1");
  ConfigPlan& plan = *project.config;
  // The drive letter is cleared by every block, but files and buffers keep an earlier block's
  // numbers until they are given again.
  plan.lastdrive = 0;
  plan.mode = kModeScreenProto;
  plan.plan_flags |= kPlanVerbose;
  bool device_seen = false;
  for (int t; (t = block_token(handle, tok::kEndConfig, "end of file", false)) != kBlockOver;) {
    if (t == kFilesKw) {
      plan.files = read_number(handle, t, 8, 255);
    } else if (t == kBuffersKw) {
      plan.buffers = read_number(handle, t, 1, 99);
    } else if (t == kLastDriveKw) {
      plan.lastdrive = read_lastdrive(handle, t);
    } else if (t == kDeviceKw) {
      read_device(handle, project, plan, device_seen);
    } else {
      mode_terse_or_conditional(handle, project, plan, t);
    }
  }
}

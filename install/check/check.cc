#include "install/check/check.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "install/core/assignmt.h"
#include "install/core/error.h"
#include "install/core/eval.h"
#include "install/core/getoken.h"
#include "install/core/readch.h"
#include "install/core/var.h"
#include "install/core/verb.h"
#include "install/script/compile.h"
#include "install/script/directives.h"
#include "install/script/plan.h"
#include "install/script/string.h"
#include "install/transfer/calc_crc.h"
#include "install/transfer/fileverbs.h"
#include "install/transfer/libhdr.h"
#include "install/transfer/newdisk.h"
#include "install/transfer/wildcard.h"
#include "platform/dos.h"
#include "platform/dryrun.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace check {
namespace {

// A diagnostic of the installer's own readers, met while checking: it ends
// the reading of its line.
struct Fault {
  std::uint32_t line;
  std::string text;
};

// Serves as the diagnostic catcher and is also called directly by the checker's own statements, so
// both kinds of error end up in the one handler in run().
[[noreturn]] void throw_fault(std::uint32_t line, const std::string& text) {
  throw Fault{line, text};
}

// Diagnostics that depend on values only a run computes: a divisor, the
// range of a number argument, a text a function leaves empty, the length
// substitutions make, the drive a variable names. The checker knows the
// kinds of the values, not the values, so it does not report them.
constexpr std::string_view kValueFaults[] = {
    "attempted division by zero",
    "Integer expression result",
    "\"a letter\" expected",
    "\"a 16-bit integer\" expected",
    "Quoted or unquoted filename constant",
    "filename too long",
    "exceeds maximum length",
    "Drive specified in @GetCwd()",
    "String too long: parse_out",
    "Exceeded maximum recursion space",
};

bool depends_on_values(const std::string& text) {
  return std::any_of(std::begin(kValueFaults), std::end(kValueFaults),
                     [&](std::string_view v) { return text.find(v) != std::string::npos; });
}

// --- Reading without running ---------------------------------------------
// A function's handler and a file verb read their arguments with the
// installer's own readers (so their kinds are checked as a run checks
// them) and stop there: once the argument list is read, the reader's hook
// ends them. Quoted strings, wherever a reader reads one, come to the
// checker for their paths.

// Thrown by the hook when a routine's arguments have been read.
struct ArgumentsRead {};

// A routine being read: it stops when the argument list of `name` has been
// read, or, when its argument is a quoted string right after its name
// (`@SYSTEM "command"`), when that string has.
struct Routine {
  std::string name;
  bool quoted_argument = false;
};

struct Reading {
  std::vector<Routine> routines;  // innermost last
  std::vector<std::pair<std::uint32_t, std::string>> strings;  // read since last looked at
};

Reading& reading() {
  static Reading r;
  return r;
}

void stop_after_arguments(const std::string& name) {
  if (!reading().routines.empty() && reading().routines.back().name == name) throw ArgumentsRead{};
}

// A string read is kept for its paths. When the innermost routine being
// read takes a quoted string after its name, this is that string (those
// of functions inside it have come first, in routines of their own): the
// routine has read its argument.
void note_string(const std::string& value) {
  reading().strings.emplace_back(script_line(), value);
  if (!reading().routines.empty() && reading().routines.back().quoted_argument) {
    throw ArgumentsRead{};
  }
}

// Runs `routine` for its reading only: it ends when its arguments have
// been read; an end of the run it asks for (@EXIT) ends nothing.
template <typename Run>
void arguments_only(int handle, const std::string& name, Run&& routine) {
  reading().routines.push_back({name, peek_next(handle) == '"'});
  struct Done {
    ~Done() { reading().routines.pop_back(); }
  } done;
  try {
    routine();
  } catch (const ArgumentsRead&) {
  } catch (const rt::ExitRequest&) {
  }
}

// The result a function leaves when its work is not done: a text, a
// letter; a number stays as its arguments left it.
void stand_in(Variable& v) {
  if ((v.kind == kQString || v.kind == kDir) && !v.string_value) v.string_value = "";
  if ((v.kind == kDrive || v.kind == kByteValue) && v.byte_value == 0) v.byte_value = 'A';
}

// Every function of the symbol table reads its arguments and does nothing.
void read_only_functions(Project& project) {
  for (Variable* v = project.variables; v != nullptr; v = v->next) {
    if ((v->flags & kComputed) == 0 || !v->handler) continue;
    v->handler = [run = v->handler](Project& p, int handle, Variable& self) {
      arguments_only(handle, self.name, [&] { run(p, handle, self); });
      stand_in(self);
    };
  }
}

// The hooks, the catcher and the dry run for as long as a check lasts.
class CheckingMode {
 public:
  CheckingMode() {
    set_diagnostic_catcher(throw_fault);
    set_arguments_read_hook(stop_after_arguments);
    set_string_read_hook(note_string);
    dryrun::set_active(true);
  }
  ~CheckingMode() {
    dryrun::set_active(false);
    set_string_read_hook(nullptr);
    set_arguments_read_hook(nullptr);
    set_diagnostic_catcher(nullptr);
    reading() = {};
  }
  CheckingMode(const CheckingMode&) = delete;
  CheckingMode& operator=(const CheckingMode&) = delete;
};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The installer's own words for a token it does not take where it stands.
std::string not_expected(int t) { return quoted(token_text(t)) + " was not expected"; }

bool equal_nocase(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

bool is_keyword(int t) { return t > 0 && t <= kLastKeyword; }

// The blocks whose inside is text shown as it stands, with statements only
// where an at-sign starts one.
bool is_text_block(int token) {
  switch (token) {
    case tok::kDisplay:
    case tok::kGetOutDrive:
    case tok::kGetSubdir:
    case tok::kGetOption:
    case tok::kGetOption2:
    case tok::kGetGroups:
    case tok::kGetString:
    case tok::kGetInteger:
    case tok::kFinish:
      return true;
    default:
      return false;
  }
}

// Gives 0 for a token that starts no block. @If is answered apart from the pairs, and
// is_block_start() leaves it out, because token() puts it on the stack itself and close_if() takes
// it off.
int end_of(int start) {
  for (const auto& p : block_pairs()) {
    if (p.start == start) return p.end;
  }
  return start == tok::kIf ? tok::kEndIf : 0;
}

// The patch blocks only bound the search for a label: no statement opens
// or closes one.
bool is_block_start(int token) {
  return end_of(token) != 0 && token != tok::kIf && token != tok::kBeginPatch;
}

bool is_block_end(int token) {
  return token != tok::kEndPatch &&
         std::any_of(block_pairs().begin(), block_pairs().end(),
                     [&](const BlockPair& p) { return p.end == token; });
}

bool in_table(std::span<const Verb> table, int t) {
  return std::any_of(table.begin(), table.end(), [&](const Verb& v) { return v.token == t; });
}

// The verbs that act in a statement: the file and directory verbs.
bool is_file_verb(int t) { return in_table(file_verbs(), t); }

// What a block that shows text takes besides its own statements.
bool is_display_verb(int t) {
  return t == tok::kCls || t == tok::kPause || t == tok::kPauseX || t == tok::kGetCwd ||
         t == tok::kAbort || t == tok::kAtAt || is_file_verb(t);
}

// The statements the main loop takes.
bool is_statement(int t) {
  return std::any_of(statements().begin(), statements().end(),
                     [&](const Statement& s) { return s.token == t; }) ||
         t == tok::kAbort || is_file_verb(t);
}

// The blocks the checker hands whole to the installer's own handler: they
// ask nothing and act on nothing but the plan.
using BlockHandler = void (*)(int& handle, Project& project);
struct WholeBlock {
  int token;
  BlockHandler handler;
};
constexpr WholeBlock kWholeBlocks[] = {
    {tok::kDefineProject, get_project},
    {tok::kSetAutoexec, get_autoexec},
    {tok::kSetConfig, get_config},
};

BlockHandler whole_block(int token) {
  for (const WholeBlock& b : kWholeBlocks) {
    if (b.token == token) return b.handler;
  }
  return nullptr;
}

// The clauses of an @File entry.
bool is_file_clause(int t) {
  switch (t) {
    case tok::kCrc: case tok::kSize: case tok::kGroup: case tok::kOption: case tok::kSetMacro:
    case tok::kDecompress: case tok::kOverwrite: case tok::kAskOverwrite: case tok::kNoOverwrite:
    case tok::kOut: case tok::kOut0K: case tok::kOut128K: case tok::kOut360K: case tok::kOut512K:
    case tok::kOut720K: case tok::kOut1M: case tok::kOut1440K: case tok::kOut5M:
    case tok::kOut10M: case tok::kOut20M: case tok::kOut30M: case tok::kAppendTo:
    case tok::kOutAbs:
      return true;
    default:
      return false;
  }
}

bool is_out_clause(int t) {
  return is_file_clause(t) && t != tok::kCrc && t != tok::kSize && t != tok::kGroup &&
         t != tok::kOption && t != tok::kSetMacro && t != tok::kDecompress &&
         t != tok::kOverwrite && t != tok::kAskOverwrite && t != tok::kNoOverwrite;
}

// The character an escape of a quoted string made, as it was written.
std::string escape_text(unsigned char c) {
  switch (c) {
    case 0x07: return "\\a";
    case 0x08: return "\\b";
    case 0x09: return "\\t";
    case 0x0A: return "\\n";
    case 0x0D: return "\\r";
    default: {
      char buf[8];
      // A control character without a letter of its own is written in hexadecimal: 0x1A becomes
      // \x1A.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      return buf;
    }
  }
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

std::string shown(const std::string& text) {
  std::string out;
  for (char c : text) out += is_control(c) ? escape_text(static_cast<unsigned char>(c)) : std::string(1, c);
  return out;
}

bool has_drive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' && is_letter(static_cast<unsigned char>(path[0]));
}

// One part of a DOS path as DOS takes it: 8.3, wildcards allowed.
bool is_dos_part(std::string part) {
  if (part == "." || part == "..") return true;
  // A wildcard stands in for one ordinary letter, so "SET?.LIB" is tested as "SETA.LIB" and
  // "*.EXE" as "A.EXE".
  std::replace_if(part.begin(), part.end(), [](char c) { return c == '*' || c == '?'; }, 'A');
  return transfer::is_8_3_name(part);
}

// Splits NAME.EXT for pattern_cmp.
std::pair<std::string, std::string> name_and_ext(const std::string& file) {
  // The split is at the first dot: "A.B.C" gives "A" and "B.C", and a name without a dot has an
  // empty extension.
  const auto dot = file.find('.');
  if (dot == std::string::npos) return {file, ""};
  return {file.substr(0, dot), file.substr(dot + 1)};
}

struct FileEntry {
  std::uint32_t line = 0;
  std::string name;
  std::string library;  // empty: a plain file of the disk
  // The line of the @BeginLib, where a missing library is reported instead of at the file that
  // needed it.
  std::uint32_t library_line = 0;
  // Unset when the script gives no number, which keeps a stated @Size 0 apart from no @Size at
  // all.
  std::optional<std::int32_t> size, crc;
  bool decompress = false;
};

struct DiskBlock {
  std::uint32_t line = 0;
  // Stays unset until @Label has been read. A block that never gets one is passed over by
  // check_disk(), since its disk cannot be found.
  std::optional<std::string> label;
  std::uint32_t label_line = 0;
  std::vector<FileEntry> files;
};

// One entry of the block stack. An @If is kept there too, so that its nesting with the other
// blocks can be checked.
struct Open {
  int token;
  std::uint32_t line;
};

struct Goto {
  std::uint32_t line;
  std::string label;
  int block;  // the block it stands in
};

struct Chain {
  std::uint32_t line;
  std::string disk, script;
};

// A disk of the input drive: its place among the drive's media and the
// label line of its DISK.ID.
struct Medium {
  std::size_t index;
  std::string label;
};

class Checker {
 public:
  Checker(int handle, Project& project, char drive)
      : handle_(handle), project_(project), drive_(drive) {}

  std::vector<Finding> run();

 private:
  void add(std::uint32_t line, bool error, std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    findings_.push_back({line, error, std::move(text)});
  }
  bool step();
  void fault(const Fault& f);
  void resync(std::uint32_t line);
  bool skip_line(std::uint32_t line);
  void labels_after_finish();
  void label(const std::string& name) { labels_.emplace(name, block_token()); }
  void strings_read();
  int text_token();
  void token(int t, std::uint32_t line);
  void name(std::uint32_t line, int block);
  void stray(int t, std::uint32_t line, int block);
  void path_string(const std::string& value, std::uint32_t line);
  void open_block(int t, std::uint32_t line, bool read = true);
  void begin_block(int t, std::uint32_t line);
  void close_block(int t, std::uint32_t line);
  std::vector<Open>::reverse_iterator closed_by(int t);
  bool closes_open(int t) { return closed_by(t) != blocks_.rend(); }
  void close_if(std::uint32_t line);
  void condition();
  void unclosed(const Open& open);
  const Open* innermost_block() const;
  int block_token() const {
    const Open* b = innermost_block();
    return b != nullptr ? b->token : 0;
  }
  DiskBlock* disk() { return in_disk_ ? &disks_.back() : nullptr; }
  FileEntry* file() { return in_disk_ && file_open_ ? &disks_.back().files.back() : nullptr; }
  bool disk_statement(int t, std::uint32_t line);
  void file_clause(int t, FileEntry& entry);
  void out_path(FileEntry& entry);
  bool text_statement(int block, int t, std::uint32_t line);
  void answer_variable(int block, std::uint32_t line);
  void menu_item(std::size_t limit);
  void execute();
  void declare(int kind, std::uint32_t line);
  void chain(std::uint32_t line);
  void end_of_script();
  // The disks.
  void read_media();
  bool select(const Medium& medium);
  const Medium* medium_of(const std::string& label) const;
  std::string labels_given() const;
  void check_disk(const DiskBlock& disk);
  void check_file(const Medium& medium, const FileEntry& entry);
  void check_member(const Medium& medium, const FileEntry& entry);
  void check_chain(const Chain& c);
  std::string dos_path(const std::string& name) const;

  int handle_;
  Project& project_;
  char drive_;
  std::vector<Finding> findings_;
  std::vector<Open> blocks_;
  std::map<std::string, int> labels_;  // by name: the block it stands in (the first counts)
  std::vector<Goto> gotos_;
  std::vector<Chain> chains_;
  std::vector<DiskBlock> disks_;
  bool in_disk_ = false, file_open_ = false, disk_seen_ = false;
  bool check_boxes_ = false;  // the menu block being read has @CheckBox
  std::string library_;
  std::uint32_t library_line_ = 0;
  bool first_ = true;
  bool finished_ = false;  // the finishing block has ended: a run reads no further
  std::vector<Medium> media_;
  // Libraries read, by medium and name: their members (none when missing).
  std::map<std::pair<std::size_t, std::string>, std::optional<std::vector<transfer::SubFileHeader>>>
      libraries_;
};

std::vector<Finding> Checker::run() {
  {
    const CheckingMode checking;
    read_only_functions(project_);
    for (;;) {
      try {
        const bool more = step();
        strings_read();
        if (!more) break;
        if (finished_) {
          labels_after_finish();
          break;
        }
      } catch (const Fault& f) {
        strings_read();
        fault(f);
        try {
          resync(f.line);
        } catch (const Fault&) {
          if (!skip_line(f.line)) break;
        }
        strings_read();
      }
    }
    end_of_script();
  }
  read_media();
  for (const DiskBlock& d : disks_) check_disk(d);
  for (const Chain& c : chains_) check_chain(c);
  std::stable_sort(findings_.begin(), findings_.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  return std::move(findings_);
}

void Checker::fault(const Fault& f) {
  if (!depends_on_values(f.text)) add(f.line, true, f.text);
}

// The quoted strings the readers have read, each where it ended.
void Checker::strings_read() {
  auto strings = std::move(reading().strings);
  reading().strings.clear();
  for (const auto& [line, value] : strings) path_string(value, line);
}

// After a fault the rest of its line is passed over, as text is skipped
// (nothing looked up or run), but for the blocks it opens and closes and
// the labels it holds, so that one mistake is reported once.
void Checker::resync(std::uint32_t line) {
  const SkippedText passing_over;
  for (;;) {
    const bool text = is_text_block(block_token());
    int t = tok::kEnd;
    if (token_waiting()) {
      t = get_token(handle_);
    } else {
      const int c = readch(handle_, 1);
      if (c == kEndOfInput) return;
      if (c == '\n' && script_line() > line) return;
      if (text && c != '@') continue;
      unreadch(c);
      t = get_token(handle_);
    }
    if (t == tok::kEnd) return;
    if (script_line() > line) {
      unget_token(t);
      return;
    }
    if (t == tok::kLabel) label(upper(token_string()));
    if (t == tok::kIf) blocks_.push_back({t, script_line()});
    if (t == tok::kEndIf) close_if(script_line());
    if (is_block_start(t)) open_block(t, script_line(), false);
    if (is_block_end(t) && closes_open(t)) close_block(t, script_line());
  }
}

// The rest of the line as characters, when even its tokens cannot be
// read; false at the end of the script.
bool Checker::skip_line(std::uint32_t line) {
  try {
    while (script_line() <= line) {
      if (readch(handle_, 1) == kEndOfInput) return false;
    }
    return true;
  } catch (const Fault&) {
    return false;
  }
}

// A run reads nothing after the finishing block but what a @Goto from
// before it reaches; the labels there are kept, nothing is judged.
void Checker::labels_after_finish() {
  const SkippedText passing_over;
  try {
    for (int t; (t = get_token(handle_)) != tok::kEnd;) {
      if (t == tok::kLabel) label(upper(token_string()));
    }
  } catch (const Fault&) {
  }
  reading().strings.clear();
}

// An @If is passed over because it does not change how the text around it is read: inside @Display
// the text stays text, whether or not an @If is open there.
const Open* Checker::innermost_block() const {
  for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
    if (it->token != tok::kIf) return &*it;
  }
  return nullptr;
}

// Inside a text block: the text up to the next at-sign is passed over,
// but for the labels that begin its lines ("SKIP:").
int Checker::text_token() {
  if (token_waiting()) return get_token(handle_);
  std::string word;
  bool line_start = startofline() != 0;
  for (;;) {
    const int c = readch(handle_, 1);
    if (c == kEndOfInput) return tok::kEnd;
    if (c == '@') {
      unreadch(c);
      return get_token(handle_);
    }
    if (c == '\n') {
      line_start = true;
      word.clear();
    } else if (line_start && is_white(c) && word.empty()) {
      continue;
    } else if (line_start && c == ':' && !word.empty()) {
      label(upper(word));
      line_start = false;
    } else if (line_start && !is_white(c) && (!word.empty() || is_letter(c))) {
      word.push_back(static_cast<char>(c));
    } else {
      line_start = false;
    }
  }
}

bool Checker::step() {
  const int t = is_text_block(block_token()) ? text_token() : get_token(handle_);
  const std::uint32_t line = script_line();
  if (t == tok::kEnd) return false;
  if (first_) {
    first_ = false;
    if (t != tok::kDefineProject) add(line, true, "\"@DEFINEPROJECT\" expected but not found");
  }
  token(t, line);
  return true;
}

void Checker::token(int t, std::uint32_t line) {
  const int block = block_token();
  if (block == tok::kDefineVars) {
    // A quoted string and a one-letter word carry the numbers of @QString
    // and @Byte, and declare as they do.
    if (const std::int16_t kind = declared_kind(t); kind != 0) return declare(kind, line);
  }
  if (t == tok::kName) return name(line, block);
  if (t == tok::kLabel) {
    label(upper(token_string()));
    return;
  }
  const std::string& text = token_string();
  if (!is_keyword(t) || text.empty() || text[0] != '@') return stray(t, line, block);
  if (block == tok::kDefineDisk && disk_statement(t, line)) return;
  if (is_text_block(block) && text_statement(block, t, line)) return;
  switch (t) {
    case tok::kGoto:
      gotos_.push_back({line, upper(get_text(handle_).value_or("")), block});
      return;
    case tok::kIf:
      blocks_.push_back({t, line});
      return condition();
    case tok::kElseIf:
      if (blocks_.empty() || blocks_.back().token != tok::kIf) {
        add(line, true, "\"@ELSEIF\" without \"@IF\"");
      }
      return condition();
    case tok::kElse:
      if (blocks_.empty() || blocks_.back().token != tok::kIf) {
        add(line, true, "\"@ELSE\" without \"@IF\"");
      }
      return;
    case tok::kEndIf:
      return close_if(line);
    default:
      break;
  }
  if (is_block_start(t)) return open_block(t, line);
  if (is_block_end(t)) return close_block(t, line);
  if (block == 0 && t == tok::kChain) return chain(line);
  if (is_file_verb(t)) {
    arguments_only(handle_, token_string(), [&] { execute_verb(handle_, project_, t, 0); });
    return;
  }
  if (t == tok::kGetCwd && is_text_block(block)) {
    read_getcwd(handle_, project_);  // its argument list, as shown text reads it
    return;
  }
  stray(t, line, block);
}

// A token the block it stands in does not take, as the installer's block
// handlers refuse it. The blocks read whole by the installer's handlers
// are read on leniently after a fault in them.
void Checker::stray(int t, std::uint32_t line, int block) {
  const bool keyword = is_keyword(t) && !token_string().empty() && token_string()[0] == '@';
  bool taken = true;
  if (block == 0) {
    taken = keyword && is_statement(t);
  } else if (is_text_block(block)) {
    taken = !keyword || is_display_verb(t);
  } else if (block == tok::kDefineDisk || block == tok::kDefineVars || block == tok::kSimulate) {
    taken = false;
  }
  if (!taken) throw_fault(line, not_expected(t));
}

// An at-sign name must be a variable or a function known by now: the
// built-in ones or one the script declared above. A misspelt statement or
// block end is such a name too. Then it is read as the block it stands in
// reads it: an assignment with the installer's own assignment statement,
// a function with its arguments.
void Checker::name(std::uint32_t line, int block) {
  const std::string n = token_string();
  const bool statement_block = block == tok::kDefineDisk || block == tok::kDefineVars;
  if (n.size() < 2 || n[0] != '@') {
    // A lone character is shown as it stands, but where only statements stand.
    if (statement_block) throw_fault(line, not_expected(tok::kName));
    return;
  }
  if (find_var(project_, n) == nullptr) throw_fault(line, "unknown statement or variable " + quoted(n));
  if (statement_block) throw_fault(line, not_expected(tok::kName));
  if (!is_text_block(block) && peek_next(handle_) == '=') {
    assignment(handle_, project_, tok::kName);
    return;
  }
  if (block == tok::kSimulate) throw_fault(line, not_expected(tok::kName));  // assignments only
  lookup_var(project_, handle_, n);
}

// @If (expression) and @ElseIf (expression): the condition is read as the
// installer reads it; every branch is then read.
void Checker::condition() {
  match(handle_, "(");
  get_expression(project_, handle_);
  const int t = get_token(handle_);
  if (t == tok::kName) {
    unreadstr(token_string());
  } else if (t != tok::kCloseParen) {
    unget_token(t);
  }
}

// A path that cannot be meant: a backslash that made a control character
// ("C:\nimbus" holds a line feed), or a part that is no 8.3 name.
void Checker::path_string(const std::string& value, std::uint32_t line) {
  // A string counts as a path when it has a drive or a backslash. "C:\nimbus" written with one
  // backslash no longer holds any, but its drive still brings it to the control character test.
  const bool drive = has_drive(value);
  const bool path = drive || value.find('\\') != std::string::npos;
  if (!path) return;
  const auto control = std::find_if(value.begin(), value.end(), is_control);
  if (control != value.end()) {
    add(line, true,
        quoted(shown(value)) + ": \"" + escape_text(static_cast<unsigned char>(*control)) +
            "\" makes a control character; a backslash in a path is written \"\\\\\"");
    return;
  }
  // Text with a space or an at-sign may be a message or hold a variable, so its parts are not
  // judged.
  if (value.find(' ') != std::string::npos || value.find('@') != std::string::npos) return;
  // Relative paths stop here too. The string cannot be empty at this point, as one with neither
  // drive nor backslash has returned above, so value[0] exists.
  if (!(drive || value[0] == '\\')) return;
  std::size_t start = drive ? 2 : 0;
  // For C:\TOOLS\READMEFIRST.TXT the parts are an empty one, TOOLS and READMEFIRST.TXT, and the
  // last gives a warning, its name being longer than eight characters. Empty parts, from a
  // leading, doubled or closing backslash, are passed over.
  while (start <= value.size()) {
    std::size_t end = value.find('\\', start);
    if (end == std::string::npos) end = value.size();
    const std::string part = value.substr(start, end - start);
    if (!part.empty() && !is_dos_part(part)) {
      add(line, false, quoted(value) + ": " + quoted(part) + " is not a DOS 8.3 name");
    }
    start = end + 1;
  }
}

void Checker::unclosed(const Open& open) {
  add(open.line, true,
      quoted(keyword_text(open.token)) + " is not closed: " + quoted(keyword_text(end_of(open.token))) +
          " is missing");
}

// A block statement inside a block that cannot hold it: that block was
// never closed, and the statement starts a block of its own.
void Checker::open_block(int t, std::uint32_t line, bool read) {
  while (const Open* b = innermost_block()) {
    // A disk block read in immediate mode may show a screen; the
    // finishing block may not, though its own text is shown as it stands.
    if (b->token == tok::kDefineDisk && t == tok::kDisplay) {
      if (var(project_, "@IMMEDIATE").integer_value == 0) add(line, true, not_expected(t));
      break;
    }
    if (b->token == tok::kFinish && t == tok::kDisplay) {
      add(line, true, not_expected(t));
      break;
    }
    unclosed(*b);
    const std::size_t keep = static_cast<std::size_t>(b - blocks_.data());
    if (b->token == tok::kDefineDisk) in_disk_ = file_open_ = false;
    blocks_.resize(keep);
  }
  blocks_.push_back({t, line});
  if (t == tok::kDefineDisk) {
    disks_.push_back({line, std::nullopt, 0, {}});
    in_disk_ = true;
    file_open_ = false;
    library_.clear();
  }
  if (read) begin_block(t, line);
}

// What follows a block's keyword: a block the installer's handler reads
// whole (it consumes the end keyword), the output drive a disk block
// needs, the variable that takes a question's answer.
void Checker::begin_block(int t, std::uint32_t line) {
  check_boxes_ = false;
  if (const BlockHandler handler = whole_block(t)) {
    use_last_block() = 0;
    int handle = handle_;
    handler(handle, project_);
    if (use_last_block() == 0) blocks_.pop_back();
    use_last_block() = 0;
    return;
  }
  switch (t) {
    case tok::kDefineDisk:
      if (!disk_seen_ && project_.outdrive->byte_value == 0) {
        add(line, true, "The output drive letter was not specified");
      }
      disk_seen_ = true;
      return;
    case tok::kSimulate:
      // Read here, every branch: the read-only machine variables may be set.
      var(project_, "SIMULATE").integer_value = 1;
      return;
    case tok::kGetString:
      entry::read_variable(handle_, project_, kQString, "a string variable name");
      return;
    case tok::kGetInteger:
      entry::read_variable(handle_, project_, kInteger, "a integer variable name");
      return;
    case tok::kGetOutDrive:
    case tok::kGetSubdir:
      return answer_variable(t, line);
    default:
      return;
  }
}

// @GetOutDrive [@drivevar] and @GetSubdir [@dirvar]: a name right after
// the keyword takes the answer when it is a variable of that kind. Another
// name stays part of @GetSubdir's text; @GetOutDrive drops it and keeps
// the answer in @OUTDRIVE.
void Checker::answer_variable(int block, std::uint32_t line) {
  if (skip_white(handle_) != '@') return;
  const int t = get_token(handle_);
  if (t != tok::kName) {
    unreadstr(token_text(t));
    return;
  }
  const std::string n = token_string();
  const Variable* v = find_var(project_, n);
  const std::int16_t kind = block == tok::kGetOutDrive ? kDrive : kDir;
  if (v != nullptr && v->kind == kind) return;
  if (block == tok::kGetSubdir) {
    unreadstr(n);
    return;
  }
  add(line, false, quoted(n) + " is not a drive variable: the answer goes to @OUTDRIVE");
}

// The innermost open block that end keyword `t` closes.
std::vector<Open>::reverse_iterator Checker::closed_by(int t) {
  return std::find_if(blocks_.rbegin(), blocks_.rend(), [&](const Open& o) {
    return std::any_of(block_pairs().begin(), block_pairs().end(),
                       [&](const BlockPair& p) { return p.start == o.token && p.end == t; });
  });
}

void Checker::close_block(int t, std::uint32_t line) {
  const auto it = closed_by(t);
  if (it == blocks_.rend()) {
    add(line, true, quoted(keyword_text(t)) + " closes no open block");
    return;
  }
  const std::size_t at = static_cast<std::size_t>(blocks_.rend() - it) - 1;
  for (std::size_t i = blocks_.size(); i-- > at + 1;) unclosed(blocks_[i]);
  const int start = blocks_[at].token;
  blocks_.resize(at);
  if (start == tok::kSimulate) var(project_, "SIMULATE").integer_value = 0;
  if (start == tok::kFinish && innermost_block() == nullptr) finished_ = true;
  if (start != tok::kDefineDisk) return;
  if (!library_.empty()) add(line, true, "\"@ENDLIB\" expected but not found");
  if (!disks_.back().label) add(line, true, "\"@LABEL\" expected but not found");
  in_disk_ = file_open_ = false;
  library_.clear();
}

void Checker::close_if(std::uint32_t line) {
  if (!blocks_.empty() && blocks_.back().token == tok::kIf) {
    blocks_.pop_back();
    return;
  }
  add(line, true, "\"@ENDIF\" without \"@IF\"");
}

// A declaration of @DefineVars, read as the block reads it: the name up to
// the next blank, new, then "= value" by the assignment statement.
void Checker::declare(int kind, std::uint32_t line) {
  const auto text = get_text(handle_);
  if (!text) throw_fault(line, "\"variable identifier\" expected but not found");
  const std::string key = upper(*text);
  if (find_var(project_, key) != nullptr) {
    add(line, true, "Creating duplicate variable with the name " + key);
    return;
  }
  insert_var(project_, key, static_cast<std::int16_t>(kind), 0);
  token_string() = key;
  assignment(handle_, project_, tok::kName);
}

// The statements of the blocks that show text, read as those blocks read
// them.
bool Checker::text_statement(int block, int t, std::uint32_t line) {
  const bool menu = block == tok::kGetGroups || block == tok::kGetOption || block == tok::kGetOption2;
  const bool entry = block == tok::kGetSubdir || block == tok::kGetString || block == tok::kGetInteger;
  if (t == tok::kCheckBox && menu) {
    check_boxes_ = true;
    return true;
  }
  if (t == tok::kPrompt && (entry || block == tok::kGetGroups || block == tok::kGetOutDrive)) {
    // @Prompt = "text"
    match(handle_, "=");
    get_str(handle_, project_);
    return true;
  }
  if (t == tok::kDefault && entry) {
    // @Default = "text", or a number for @GetInteger
    match(handle_, "=");
    if (block == tok::kGetInteger) {
      get_long(handle_, "@Default", std::numeric_limits<std::int32_t>::min(),
               std::numeric_limits<std::int32_t>::max());
    } else {
      get_str(handle_, project_);
    }
    return true;
  }
  if (t == tok::kSet && block == tok::kGetGroups) {
    // @Set letter = "item"
    skip_white(handle_);
    int letter = readch(handle_, 1);
    if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
    if (letter < 'A' || letter > 'Z') throw_fault(line, "\"a group designation letter\" expected but not found");
    menu_item(76);
    return true;
  }
  if (t == tok::kOption && (block == tok::kGetOption || block == tok::kGetOption2)) {
    // @Option number = "item"
    get_long(handle_, "@Option", 0, 65535);
    menu_item(76);
    return true;
  }
  if (t == tok::kSuppress && block == tok::kGetOutDrive) {
    // @Suppress letter
    skip_white(handle_);
    const int c = readch(handle_, 1);
    const int letter = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    if (letter < 'A' || letter > 'Z') {
      throw_fault(line, quoted(std::string(1, static_cast<char>(c)) + " as a parameter to " +
                               keyword_text(tok::kSuppress)) +
                            " expected but not found");
    }
    return true;
  }
  if (t == tok::kExecute && block == tok::kFinish) {
    execute();
    return true;
  }
  return false;
}

// "= text" of a menu item: an item longer than the menu's width is refused.
void Checker::menu_item(std::size_t limit) {
  match(handle_, "=");
  const std::string text = get_str(handle_, project_);
  if (text.size() > (check_boxes_ ? limit - 3 : limit)) error("string too long");
}

// @Execute ("program [arguments]") or ("program", "arguments") or
// "program", "arguments"
void Checker::execute() {
  if (peek_next(handle_) == '(') {
    std::optional<std::string> program, arguments;
    getfunction(handle_, project_, {string_arg(program), optional_args(), string_arg(arguments)});
    return;
  }
  for (int i = 0; i < 2; ++i) {
    if (i == 1) match(handle_, ",");
    if (peek_next(handle_) != '"') expected("an operating system command string");
    get_str(handle_, project_);
  }
}

// The entries of a disk block, read with the installer's own readers.
bool Checker::disk_statement(int t, std::uint32_t line) {
  DiskBlock* d = disk();
  if (d == nullptr) return false;
  if (is_file_clause(t)) {
    FileEntry* f = file();
    if (f == nullptr) throw_fault(line, not_expected(t));
    file_clause(t, *f);
    return true;
  }
  switch (t) {
    case tok::kLabelKw: {
      // @Label = "text"
      match(handle_, "=");
      d->label = get_str(handle_, project_);
      d->label_line = line;
      file_open_ = false;
      return true;
    }
    case tok::kBeginLib: {
      if (!library_.empty()) throw_fault(line, not_expected(t));
      std::string name = upper(get_fname(handle_, project_));
      const auto slash = name.find_last_of("\\:");
      if (name.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos) {
        name += ".RED";
      }
      library_ = name;
      library_line_ = line;
      file_open_ = false;
      return true;
    }
    case tok::kEndLib:
      if (library_.empty()) throw_fault(line, not_expected(t));
      library_.clear();
      file_open_ = false;
      return true;
    case tok::kFile: {
      // @File name { clause }
      file_open_ = false;
      const int c = skip_white(handle_);
      if (c == kEndOfInput || !isfile(c)) expected("a file name");
      std::string name = upper(get_fname(handle_, project_));
      if (!name.empty() && name.back() == '.') name.pop_back();
      if (library_.empty() && iswild(name) != 0) {
        throw_fault(line, "Ambiguous filenames may only be used for files in a library");
      }
      d->files.push_back({line, name, library_, library_line_, std::nullopt, std::nullopt, false});
      file_open_ = true;
      return true;
    }
    default:
      return false;
  }
}

// One clause of an @File entry, read as the plan builder reads it.
void Checker::file_clause(int t, FileEntry& entry) {
  switch (t) {
    case tok::kSize:
      entry.size = get_long(handle_, "@Size", 0, 0x7FFFFFFF);
      return;
    case tok::kCrc:
      entry.crc = get_long(handle_, "@CRC", 0, 65535);
      if (*entry.crc == 0 && entry.library.empty()) expected("CRC number");
      return;
    case tok::kDecompress:
      entry.decompress = entry.library.empty();
      return;
    case tok::kGroup: {
      // @Group letters
      const auto letters = get_text(handle_);
      if (!letters || letters->empty()) expected("group letter(s)");
      return;
    }
    case tok::kOption:
      get_long(handle_, "@Option", 0, 65535);
      return;
    case tok::kSetMacro:
      // @SetMacro = "text"
      match(handle_, "=");
      if (skip_white(handle_) != '"') expected("macro substitution text");
      get_str(handle_, project_);
      return;
    default:
      if (is_out_clause(t)) out_path(entry);
      return;
  }
}

// The path of an @Out clause, read by the plan builder's own reader. The
// output drive must be known; an output drive of unknown kind counts as a
// hard disk, so that nothing is asked.
void Checker::out_path(FileEntry& entry) {
  const char out = static_cast<char>(project_.outdrive->byte_value);
  if (!is_letter(static_cast<unsigned char>(out))) {
    get_text(handle_);  // reported at the disk block
    return;
  }
  Variable& assume = var(project_, "@ASSUMEHARDDISK");
  const std::int32_t was = assume.integer_value;
  if (was == 0) assume.integer_value = 1;
  struct Restore {
    Variable& v;
    std::int32_t value;
    ~Restore() { v.integer_value = value; }
  } restore{assume, was};
  FileRecord record;
  record.name = entry.name;
  parse_out(handle_, project_, record);
}

// @Chain (disk label [, script [, label]])
void Checker::chain(std::uint32_t line) {
  std::optional<std::string> disk_label, path, target;
  // The third argument is read only to get past it: it is not looked up in labels_, which holds
  // the labels of this script and not of the chained one.
  getfunction(handle_, project_,
              {string_arg(disk_label), optional_args(), string_arg(path), string_arg(target)});
  chains_.push_back({line, disk_label.value_or(""), path.value_or("INSTALL.DAT")});
}

void Checker::end_of_script() {
  for (const Open& o : blocks_) unclosed(o);
  blocks_.clear();
  for (const Goto& g : gotos_) {
    const auto found = labels_.find(g.label);
    if (found == labels_.end()) {
      add(g.line, true, "@GOTO label " + quoted(g.label) + " is not in the script");
    } else if (g.block == tok::kFinish && found->second != tok::kFinish) {
      add(g.line, true, "Cannot use @Goto to exit the @Finish block");
    }
  }
}

// --- The disks ---------------------------------------------------------

bool Checker::select(const Medium& medium) {
  const vm::Drive* d = vm::drive_letter(drive_);
  if (d == nullptr) return false;
  // Only a removable drive has disks to change; on another kind the one medium is already in
  // place.
  if (d->kind == vm::DriveKind::kRemovable) return vm::set_medium(drive_, medium.index);
  return true;
}

void Checker::read_media() {
  if (drive_ == 0) return;
  const vm::Drive* d = vm::drive_letter(drive_);
  if (d == nullptr) return;
  const bool removable = d->kind == vm::DriveKind::kRemovable;
  // Kept before the loop, because set_medium() changes the current disk; the drive gets this one
  // back after the labels have been read.
  const std::size_t saved = d->current;
  // A drive that is not removable counts as one medium with index 0, so the later checks need no
  // case of their own for it.
  const std::size_t count = removable ? d->media.size() : 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (removable && (d->media[i].empty() || !vm::set_medium(drive_, i))) continue;
    std::string label;
    // A disk without a readable DISK.ID is left out, so it can match no @Label. If two disks carry
    // the same label, medium_of() gives the first.
    if (read_id(drive_, nullptr, nullptr, &label) > 0) media_.push_back({i, label});
  }
  if (removable && !d->media.empty()) vm::set_medium(drive_, saved);
}

const Medium* Checker::medium_of(const std::string& label) const {
  for (const Medium& m : media_) {
    if (equal_nocase(m.label, label)) return &m;
  }
  return nullptr;
}

std::string Checker::labels_given() const {
  if (media_.empty()) return "no disk given has a DISK.ID";
  std::string out = "the DISK.ID labels are ";
  for (std::size_t i = 0; i < media_.size(); ++i) {
    out += (i == 0 ? "" : ", ") + quoted(media_[i].label);
  }
  return out;
}

std::string Checker::dos_path(const std::string& name) const {
  // With input drive A, "SET1.LIB" becomes "A:\SET1.LIB" and "\DIR\X" becomes "A:\DIR\X", while
  // "C:\X" stays as it is.
  if (has_drive(name)) return name;
  return std::string(1, drive_) + ":" + (name.starts_with("\\") ? "" : "\\") + name;
}

// The whole of a file of the disk in the input drive; none when it is not
// there or cannot be read.
std::optional<std::vector<std::uint8_t>> read_whole(const std::string& path) {
  auto opened = dos::open(path, dos::kOpenRead);
  if (!opened.ok()) return std::nullopt;
  std::vector<std::uint8_t> data;
  std::array<std::uint8_t, 4096> block{};
  for (;;) {
    const auto got = dos::read(opened.value, block);
    // What was read before an error is dropped, since the size and CRC of half a file would only
    // give false differences.
    if (!got.ok()) {
      dos::close(opened.value);
      return std::nullopt;
    }
    if (got.value == 0) break;
    data.insert(data.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got.value));
  }
  dos::close(opened.value);
  return data;
}

// The headers of a library, in file order, up to the first that is not one.
std::vector<transfer::SubFileHeader> members(std::span<const std::uint8_t> bytes) {
  std::vector<transfer::SubFileHeader> out;
  std::size_t offset = 0;
  while (offset + transfer::kSubFileHeaderSize <= bytes.size()) {
    transfer::SubFileHeader h;
    if (transfer::decode_header(bytes.subspan(offset, transfer::kSubFileHeaderSize), &h) !=
        transfer::HeaderStatus::kOk) {
      break;
    }
    out.push_back(h);
    // The next header follows this member's stored data, so the step uses the stored size, not the
    // unpacked one: a header of 40 bytes with 1000 stored bytes leads from offset 0 to 1040. A
    // step past the end stops the loop and keeps this member.
    offset += std::size_t{h.length} + h.stored_size;
  }
  return out;
}

void Checker::check_disk(const DiskBlock& disk) {
  if (drive_ == 0 || !disk.label) return;
  const Medium* m = medium_of(*disk.label);
  if (m == nullptr) {
    add(disk.label_line, true,
        "@LABEL " + quoted(*disk.label) + " is on no disk given: " + labels_given());
    return;
  }
  // The disk is put in the drive once for the whole block; check_file() and check_member() then
  // read from it by path and rely on it being there.
  if (!select(*m)) return;
  for (const FileEntry& f : disk.files) {
    if (f.library.empty()) {
      check_file(*m, f);
    } else {
      check_member(*m, f);
    }
  }
}

void Checker::check_file(const Medium& medium, const FileEntry& entry) {
  if (has_drive(entry.name) && upper(entry.name.substr(0, 1))[0] != upper(std::string(1, drive_))[0]) {
    return;  // on a drive of its own, not a disk of the set
  }
  const std::string on = " on disk " + quoted(medium.label);
  const auto data = read_whole(dos_path(entry.name));
  if (!data) {
    add(entry.line, true, "@FILE " + quoted(entry.name) + " is not" + on);
    return;
  }
  std::uint32_t size = static_cast<std::uint32_t>(data->size());
  std::uint16_t crc = transfer::updcrc(transfer::kCrcInit, *data);
  // For a compressed file the script's numbers are compared with the size and CRC in its first
  // header, which describe the unpacked data, not with those of the bytes on the disk.
  if (entry.decompress) {
    const auto headers = members(*data);
    if (headers.empty()) {
      add(entry.line, true, "@FILE " + quoted(entry.name) + " is not a compressed file" + on);
      return;
    }
    size = headers.front().size;
    crc = headers.front().crc;
  }
  if (entry.size && static_cast<std::uint32_t>(*entry.size) != size) {
    add(entry.line, true,
        "@SIZE " + std::to_string(*entry.size) + " of " + quoted(entry.name) +
            " differs from the file" + on + " (" + std::to_string(size) + " bytes)");
  }
  if (entry.crc && static_cast<std::uint16_t>(*entry.crc) != crc) {
    add(entry.line, true,
        "@CRC " + std::to_string(*entry.crc) + " of " + quoted(entry.name) +
            " differs from the file" + on + " (its CRC is " + std::to_string(crc) + ")");
  }
}

void Checker::check_member(const Medium& medium, const FileEntry& entry) {
  const std::string on = " on disk " + quoted(medium.label);
  auto& library = libraries_[{medium.index, entry.library}];
  if (library.has_value() && library->empty()) return;  // reported already
  if (!library.has_value()) {
    const auto data = read_whole(dos_path(entry.library));
    library = data ? members(*data) : std::vector<transfer::SubFileHeader>{};
    if (!data) {
      add(entry.library_line, true, "library " + quoted(entry.library) + " is not" + on);
      return;
    }
  }
  const auto pattern = name_and_ext(entry.name);
  const bool wild = iswild(entry.name) != 0;
  const auto matches = [&](const transfer::SubFileHeader& h) {
    if (!wild) return equal_nocase(h.name, entry.name);
    const auto [n, e] = name_and_ext(h.name);
    return pattern_cmp(pattern.first, pattern.second, n, e) != 0;
  };
  // The continuation of a file split over disks is a later fragment: it
  // is there, and its size and CRC are those of the first.
  const auto found = std::find_if(library->begin(), library->end(), [&](const auto& h) {
    return h.fragment <= 1 && matches(h);
  });
  if (found == library->end() && std::any_of(library->begin(), library->end(), matches)) return;
  if (found == library->end()) {
    add(entry.line, true,
        "@FILE " + quoted(entry.name) + " is not in library " + quoted(entry.library) + on);
    return;
  }
  // The run makes a file of each member it takes, and stops at one whose
  // name is no plain file name (a folder, a drive, a device).
  for (const auto& h : *library) {
    if (h.fragment <= 1 && matches(h) && !transfer::is_plain_member_name(h.name)) {
      add(entry.line, true,
          "Library member name is not a plain file name: " + quoted(h.name) + " in " +
              quoted(entry.library) + on);
    }
  }
  if (!wild && entry.size && static_cast<std::uint32_t>(*entry.size) != found->size) {
    add(entry.line, true,
        "@SIZE " + std::to_string(*entry.size) + " of " + quoted(entry.name) +
            " differs from the member in " + quoted(entry.library) + " (" +
            std::to_string(found->size) + " bytes)");
  }
  if (!wild && entry.crc && static_cast<std::uint16_t>(*entry.crc) != found->crc) {
    add(entry.line, false,
        "@CRC " + std::to_string(*entry.crc) + " of " + quoted(entry.name) +
            " differs from the member in " + quoted(entry.library) + " (its CRC is " +
            std::to_string(found->crc) + "); a member's @CRC is not used");
  }
}

void Checker::check_chain(const Chain& c) {
  if (drive_ == 0) return;
  const Medium* m = medium_of(c.disk);
  if (m == nullptr) {
    add(c.line, true, "@CHAIN disk " + quoted(c.disk) + " is on no disk given: " + labels_given());
    return;
  }
  const std::string script = upper(c.script);
  if (has_drive(script) && script[0] != upper(std::string(1, drive_))[0]) return;
  // The script is read only to see whether it is there; its content is not checked. A disk that
  // cannot be selected gives no finding.
  if (select(*m) && !read_whole(dos_path(script))) {
    add(c.line, true, "@CHAIN script " + quoted(c.script) + " is not on disk " + quoted(m->label));
  }
}

}  // namespace

// An `input_drive` of 0 limits the check to the script itself: no media are read, and the checks
// of disk blocks and chains return at once.
std::vector<Finding> check_script(int handle, Project& project, char input_drive) {
  Checker checker(handle, project, input_drive);
  return checker.run();
}

std::string report(const std::vector<Finding>& findings, const std::string& name) {
  std::string out;
  int errors = 0, warnings = 0;
  for (const Finding& f : findings) {
    out += name + (f.line != 0 ? ":" + std::to_string(f.line) : "") + ": " +
           (f.error ? "error: " : "warning: ") + shown(f.text) + "\n";
    ++(f.error ? errors : warnings);
  }
  const auto count = [](int n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  return out + count(errors, "error") + ", " + count(warnings, "warning") + "\n";
}

// Warnings alone still give 0.
int exit_code(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.error; })
             ? 1
             : 0;
}

}  // namespace check

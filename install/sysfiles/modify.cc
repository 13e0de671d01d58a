#include "install/sysfiles/modify.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/console/dosprob.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/exists.h"
#include "install/core/getoken.h"
#include "install/core/init.h"
#include "install/core/readch.h"
#include "install/core/util.h"
#include "install/core/var.h"
#include "install/script/directives.h"
#include "install/script/outdrive.h"
#include "install/script/requires.h"
#include "install/transfer/s_read.h"
#include "install/transfer/whole.h"
#include "platform/dos.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace {

using console::message_w;
using console::retry_w;
using console::tty_w;
using console::wputs;
using console::yes_w;

// Where the new text of a file goes until it is complete, and what it
// replaces then.
struct Replacement {
  std::string temp;      // the temporary file being written
  std::string final;     // the name it takes when complete
  std::string backup;    // where a file already under `final` goes
  bool discard = false;  // a file under `final` is replaced without a backup
};

// What the last edit did with the file it replaced.
enum class Kept { kNothing, kBackup };

struct EditorState {
  int sys_in = -1, sys_out = -1;
  const char* change_verb = "has been";
  bool only_write_to_subdir = false;
  std::optional<int> boot_ok;  // the boot check, made once
  Replacement out;             // empty `temp`: nothing written
  // The editor at work: its mode and reporting, the drive written to.
  std::int16_t mode = kModeScreenProto;
  bool verbose = true;
  char out_letter = 'C';
  bool report_on_new_line = false;  // the screen listing's heading ends without one
  Kept kept = Kept::kBackup;          // the closing message names the backup
};

EditorState& state() {
  static EditorState s;
  return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string path_of(char letter, std::string_view name) {
  return std::string(1, letter) + ":\\" + std::string(name);
}

char outdrive_letter(Project& project) { return static_cast<char>(project.outdrive->byte_value); }

std::string subdir_text(Project& project) {
  return project.subdir != nullptr ? project.subdir->string_value.value_or("") : "";
}

// Adds the DOS error text, when a critical error left one, to the retry
// window: it heads the next retry question.
void note_dos_problem() {
  if (const auto text = console::dosprob()) wputs(retry_w, "%s", text->c_str());
}

void show_will_create(std::string_view name, char letter) {
  wputs(message_w, "File %.*s will be created on drive %c:", static_cast<int>(name.size()),
        name.data(), letter);
  console::put_message(message_w);
}

// Starts the new text of `final` in a temporary file beside it. A failure
// is offered for retry as for any file the installer creates, naming the
// file the user knows of.
void start_new_text(const std::string& final, const std::string& backup, bool discard) {
  auto& s = state();
  const std::size_t dot = final.rfind('.');
  s.out = {final.substr(0, dot) + ".$$$", final, backup, discard};
  if (exists(s.out.temp)) dos::unlink(s.out.temp);
  for (;;) {
    s.sys_out = rt::open(s.out.temp, rt::kOWrOnly | rt::kOCreat | rt::kOTrunc | rt::kOBinary,
                         rt::kSIRead | rt::kSIWrite);
    if (s.sys_out >= 0) return;
    note_dos_problem();
    wputs(retry_w, "Unable to open file: %s", final.c_str());
    console::put_retry(retry_w);
  }
}

void open_input(const std::string& path) {
  state().sys_in = smart_open(path, rt::kORdOnly | rt::kOBinary, rt::kSIRead);
}

// Can the backup take a copy of the file? Not when a directory or a
// read-only file stands under its name. The backup itself is left as it
// is until the new text is complete and differs from the old.
bool backup_free(const std::string& backup) {
  if (!exists(backup)) return true;
  const auto attr = dos::get_attr(backup);
  return attr.ok() && (attr.value & (dos::kDirectory | dos::kReadOnly)) == 0;
}

// @Overwrite: false when the target cannot be renamed to its backup.
bool prepare_overwrite(char letter, const char* target, const char* backup) {
  const std::string target_path = path_of(letter, target);
  const std::string backup_path = path_of(letter, backup);
  if (!exists(target_path)) {
    start_new_text(target_path, backup_path, false);
    show_will_create(target, letter);
    return true;
  }
  if (!backup_free(backup_path)) {
    note_dos_problem();
    wputs(message_w, "Unable to rename %s to %s", target_path.c_str(), backup_path.c_str());
    wputs(message_w, "Attempting to create a disk prototype file");
    console::put_message(message_w);
    return false;
  }
  open_input(target_path);
  start_new_text(target_path, backup_path, false);
  return true;
}

// @DiskProto: false when an existing prototype cannot be renamed to the
// backup.
bool prepare_prototype(Project& project, char letter, const char* target, const char* backup,
                       const char* prototype) {
  auto& s = state();
  const std::string proto_path = path_of(letter, prototype);
  const std::string backup_path = path_of(letter, backup);
  if (s.only_write_to_subdir) {
    const std::string path = std::string(1, letter) + ":" + subdir_text(project) + prototype;
    start_new_text(path, backup_path, true);
    show_will_create(std::string_view(path).substr(std::min<std::size_t>(3, path.size())), letter);
    return true;
  }
  if (!exists(proto_path)) {
    start_new_text(proto_path, backup_path, false);
    show_will_create(prototype, letter);
    return true;
  }
  if (!backup_free(backup_path)) {
    note_dos_problem();
    return false;
  }
  // Without a target there is nothing to read: the prototype holds only
  // the additions.
  if (const std::string target_path = path_of(letter, target); exists(target_path)) {
    open_input(target_path);
  }
  start_new_text(proto_path, backup_path, false);
  return true;
}

void prepare_screen(char letter, const char* target) {
  auto& s = state();
  s.change_verb = "should be";
  if (const std::string target_path = path_of(letter, target); exists(target_path)) {
    open_input(target_path);
  }
  s.sys_out = -1;
  console::cls();
  wputs(tty_w, "\n The following changes need to be incorporated into: %s", target);
  console::box(1, 1, 3, 78, 0, 0x1F);
  s.report_on_new_line = true;
}

// --- Writing and reporting ---------------------------------------------------

bool reporting() {
  const auto& s = state();
  return s.mode == kModeScreenProto || (s.mode == kModeOverwrite && s.verbose);
}

// A change message on the console, on a line of its own.
__attribute__((format(printf, 1, 2))) void report(const char* format, ...) {
  auto& s = state();
  if (!reporting()) return;
  if (s.report_on_new_line) {
    wputs(tty_w, "\n");
    s.report_on_new_line = false;
  }
  std::va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  std::string text(static_cast<std::size_t>(std::max(0, std::vsnprintf(nullptr, 0, format, args))),
                   '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  va_end(args);
  // The console formats at most kFormatLimit characters at a time; a long
  // line of the file is shown whole, with its line end.
  for (std::size_t at = 0; at < text.size(); at += console::kFormatLimit) {
    wputs(tty_w, "%s", text.substr(at, console::kFormatLimit).c_str());
  }
}

// One line of the new text, with CR LF.
void write_line(std::string_view text) {
  const auto& s = state();
  if (s.mode == kModeScreenProto || s.sys_out < 0) return;
  std::string line(text);
  line += "\r\n";
  smart_write(s.out_letter,
              std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()),
              s.sys_out);
}

// Reads the file line by line: up to LF, CR LF, a CR alone (as some
// editors leave them, and as COMMAND.COM reads them), Ctrl-Z or the end of
// the file. A line is read whole, however long it is.
class LineReader {
 public:
  explicit LineReader(int handle) : handle_(handle) {}
  // False when the input is over.
  bool next(std::string& line, bool& ended_by_lf) {
    line.clear();
    for (;;) {
      int c = get();
      if (after_cr_) {
        after_cr_ = false;
        if (c == '\n') c = get();  // the LF of a CR LF
      }
      if (c < 0) {
        ended_by_lf = false;
        return !line.empty();
      }
      if (c == '\n' || c == '\r') {
        after_cr_ = c == '\r';
        ended_by_lf = true;
        return true;
      }
      line.push_back(static_cast<char>(c));
    }
  }

 private:
  bool after_cr_ = false;

  int get() {
    if (over_ || handle_ < 0) return -1;
    if (pos_ == len_) {
      const int n = smart_read(handle_, buf_, 1);
      if (n <= 0) {
        over_ = true;
        return -1;
      }
      len_ = static_cast<std::size_t>(n);
      pos_ = 0;
    }
    const int c = buf_[pos_++];
    if (c == 0x1A) over_ = true;  // Ctrl-Z ends the text
    return over_ ? -1 : c;
  }

  int handle_;
  std::array<std::uint8_t, 512> buf_{};
  std::size_t pos_ = 0, len_ = 0;
  bool over_ = false;
};

// A line as the editors look at it: `as_read` is what is written when the
// line is kept; `text` has one trailing white-space character less, `up` is
// its upper-cased copy and `start` the first character after leading
// blanks and an "@" (and the blanks after it).
struct Line {
  std::string as_read, text, up;
  std::size_t start = 0;
};

Line make_line(const std::string& read) {
  Line l;
  l.as_read = read;
  l.text = read;
  if (!l.text.empty() && is_blank(l.text.back())) l.text.pop_back();
  l.up = upper(l.text);
  while (l.start < l.text.size() && is_blank(l.text[l.start])) ++l.start;
  if (l.start < l.text.size() && l.text[l.start] == '@') {
    ++l.start;
    while (l.start < l.text.size() && is_blank(l.text[l.start])) ++l.start;
  }
  return l;
}

void trim_right(std::string& text) {
  while (!text.empty() && is_blank(text.back())) text.pop_back();
}

// Removes trailing white space and one trailing ";".
void trim_value_end(std::string& text) {
  trim_right(text);
  if (!text.empty() && text.back() == ';') text.pop_back();
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string join(const std::vector<std::string>& nodes, bool upper_case) {
  std::string out;
  for (const auto& n : nodes) {
    if (!out.empty()) out += ';';
    out += upper_case ? upper(n) : n;
  }
  return out;
}

// Closes what is open and removes an unfinished new text, whatever ends the
// editing: the original stays under its own name.
class EditSession {
 public:
  EditSession() = default;
  ~EditSession() {
    auto& s = state();
    if (s.sys_in >= 0) dos::close(s.sys_in);
    if (s.sys_out >= 0) dos::close(s.sys_out);
    s.sys_in = s.sys_out = -1;
    if (!s.out.temp.empty()) dos::unlink(s.out.temp);
    s.out = {};
  }
  EditSession(const EditSession&) = delete;
  EditSession& operator=(const EditSession&) = delete;
};

// --- AUTOEXEC.BAT ---------------------------------------------------------------

struct AutoexecEdit {
  AutoexecPlan& plan;
  bool path_done = false;
  bool changed = false;
};

// Does the upper-cased line hold "PATH" at its beginning or after a blank?
// The beginning is also the line's start behind an "@": "@PATH C:\DOS"
// is the PATH command.
bool mentions_path(const std::string& up, std::size_t start) {
  if (starts_with(std::string_view(up).substr(start), "PATH")) return true;
  for (std::size_t at = up.find("PATH"); at != std::string::npos; at = up.find("PATH", at + 1)) {
    if (at == 0 || is_blank(up[at - 1])) return true;
  }
  return false;
}

bool is_path_delimiter(char c) { return is_blank(c) || c == '=' || c == ';'; }

// "PATH ...", "PATH=...", "SET PATH=...": PATH stands as a word of its own.
bool is_path_line(std::string_view s) {
  if (starts_with(s, "PATH")) return s.size() == 4 || is_path_delimiter(s[4]);
  if (!starts_with(s, "SET")) return false;
  std::size_t i = 3;
  if (i >= s.size() || !is_path_delimiter(s[i])) return false;
  while (i < s.size() && is_path_delimiter(s[i])) ++i;
  if (s.substr(i, 4) != "PATH") return false;
  i += 4;
  return i == s.size() || is_path_delimiter(s[i]);
}

// Is the node in the PATH text already, followed by no other file-name
// character? Case does not matter.
bool node_present(const std::string& text, const std::string& node) {
  const std::string up_text = upper(text), up_node = upper(node);
  if (up_node.empty()) return true;
  for (std::size_t at = up_text.find(up_node); at != std::string::npos;
       at = up_text.find(up_node, at + 1)) {
    const std::size_t after = at + up_node.size();
    if (after >= up_text.size() || !isfile(static_cast<unsigned char>(up_text[after]))) return true;
  }
  return false;
}

void path_too_long(const std::string& node) {
  wputs(message_w, "The directory \"%s\" for the PATH statement", node.c_str());
  wputs(message_w, "in the %s file will not be added, as adding",
        state().mode == kModeDiskProto ? "AUTOEXEC.NEW" : "AUTOEXEC.BAT");
  wputs(message_w, "it would make the total length of the PATH statement");
  wputs(message_w, "more than 127 characters, the command line limit.");
  wputs(message_w, "%s", "");
  wputs(message_w, "You will have to hand-edit the PATH statement and");
  wputs(message_w, "remove one or more directories from it before adding");
  wputs(message_w, "this directory to it.");
  console::put_message(message_w);
}

void edit_path_line(AutoexecEdit& e, const Line& l) {
  auto& s = state();
  e.path_done = true;
  std::string text = l.up;
  trim_right(text);
  const std::string_view from_start = std::string_view(text).substr(std::min(l.start, text.size()));
  if (from_start == "PATH" || from_start == "SET PATH") {
    text += ' ';
  } else if (text.empty() || (text.back() != ';' && text.back() != '=')) {
    text += ';';
  }
  bool added = false;
  for (const std::string& node : e.plan.path_nodes) {
    if (node_present(text, node)) continue;
    if (s.mode != kModeScreenProto && text.size() + node.size() + 1 >= 128) {
      path_too_long(node);
      continue;
    }
    if (s.mode != kModeScreenProto) {
      text += node + ";";
      added = true;
    }
    report("The node \"%s\" %s added to the existing PATH command\n", node.c_str(), s.change_verb);
    e.changed = true;
  }
  e.plan.path_nodes.clear();
  if (!added) {
    write_line(l.as_read);
    return;
  }
  trim_value_end(text);
  write_line(text);
}

// The new value of a SET line's variable after an @SetAppend or
// @SetPrepend: the directive's nodes the value lacks, and the value's own.
std::string extend_value(const SetDirective& d, const std::string& name, const std::string& value,
                         bool& changed) {
  const std::vector<std::string> existing = build_node_list(value).values;
  std::string fresh, old;
  for (const std::string& node : d.values) {
    const bool present = std::any_of(existing.begin(), existing.end(),
                                     [&](const std::string& n) { return upper(n) == upper(node); });
    if (present) continue;
    fresh += node + ";";
    changed = true;
    report("The node \"%s\" %s added to the \"%s\" variable\n", node.c_str(), state().change_verb,
           name.c_str());
  }
  for (const std::string& n : existing) old += n + ";";
  return d.kind == kSetPrepend ? fresh + old : old + fresh;
}

// Applies the directives that name the line's variable; false when none did.
bool apply_sets(AutoexecEdit& e, const std::string& name, std::string& value) {
  bool matched = false;
  for (SetDirective& d : e.plan.sets) {
    if ((d.set_flags & kSetApplied) != 0 || upper(d.name) != upper(name)) continue;
    d.set_flags |= kSetApplied;
    matched = true;
    if (d.kind != kSetReplace) {
      value = extend_value(d, name, value, e.changed);
      continue;
    }
    const std::string& wanted = d.values.empty() ? std::string() : d.values.front();
    if (upper(wanted) == upper(value)) continue;
    e.changed = true;
    report("The variable \"%s\" %s changed to equal \"%s\"\n", name.c_str(), state().change_verb,
           wanted.c_str());
    value = wanted;
    break;
  }
  return matched;
}

// "SET name = value": false when the line is no SET line.
bool edit_set_line(AutoexecEdit& e, const Line& l) {
  const std::string_view s = std::string_view(l.text).substr(l.start);
  if (s.size() < 4 || upper(s.substr(0, 3)) != "SET" || !is_blank(s[3])) return false;
  std::size_t i = 3;
  while (i < s.size() && is_blank(s[i])) ++i;
  const std::size_t name_start = i;
  while (i < s.size() && !is_blank(s[i]) && s[i] != '=') ++i;
  const std::string name(s.substr(name_start, i - name_start));
  while (i < s.size() && is_blank(s[i])) ++i;
  if (i >= s.size() || s[i] != '=') {
    write_line(l.as_read);
    return true;
  }
  ++i;
  while (i < s.size() && is_blank(s[i])) ++i;
  std::string value(s.substr(i));
  if (value.empty() || !apply_sets(e, name, value)) {
    write_line(l.as_read);
    return true;
  }
  std::string line = std::string(s.substr(0, 3)) + " " + name + "=" + value;
  trim_value_end(line);
  write_line(line);
  return true;
}

// A line that is already in the file is not added again.
void use_up_verbatim(AutoexecEdit& e, const Line& l) {
  const std::string from_start = upper(std::string_view(l.text).substr(l.start));
  auto& lines = e.plan.verbatim;
  std::erase_if(lines, [&](const std::string& v) {
    const std::string_view bare =
        !v.empty() && v.front() == '@' ? std::string_view(v).substr(1) : std::string_view(v);
    return upper(bare) == from_start;
  });
}

void autoexec_line(AutoexecEdit& e, const std::string& read, bool ended_by_lf) {
  if (ended_by_lf && std::all_of(read.begin(), read.end(), is_blank)) {
    write_line(read);
    return;
  }
  const Line l = make_line(read);
  if (!e.path_done && mentions_path(l.up, l.start)) {
    if (is_path_line(std::string_view(l.up).substr(l.start))) {
      edit_path_line(e, l);
    } else {
      write_line(l.as_read);
    }
    return;
  }
  if (edit_set_line(e, l)) return;
  use_up_verbatim(e, l);
  write_line(l.as_read);
}

// What the file lacks goes at its end.
void autoexec_additions(AutoexecEdit& e) {
  const char* verb = state().change_verb;
  if (!e.path_done && !e.plan.path_nodes.empty()) {
    const std::string line = "PATH=" + join(e.plan.path_nodes, true);
    report("A \"%s\" line %s added\n", line.c_str(), verb);
    e.changed = true;
    write_line(line);
    e.plan.path_nodes.clear();
  }
  for (SetDirective& d : e.plan.sets) {
    if ((d.set_flags & kSetApplied) != 0) continue;
    e.changed = true;
    const std::string value =
        d.kind == kSetReplace ? (d.values.empty() ? "" : d.values.front()) : join(d.values, false);
    report("The new variable \"%s\" %s set to \"%s\"\n", d.name.c_str(), verb, value.c_str());
    write_line("SET " + d.name + "=" + value);
  }
  for (const std::string& line : e.plan.verbatim) {
    report("The entire line \"%s\" %s added\n", line.c_str(), verb);
    e.changed = true;
    write_line(line);
  }
  e.plan.verbatim.clear();
}

// --- CONFIG.SYS -------------------------------------------------------------------

struct ConfigEdit {
  ConfigPlan& plan;
  bool seen_files = false, seen_buffers = false, seen_lastdrive = false;
  bool changed = false;
};

// The driver a DEVICE line loads: after "DEVICE" and any "=", ";" and
// blanks, up to the next blank. When options stand before the "=" (as the
// memory optimiser writes DEVICEHIGH lines), the first word after it.
std::string device_driver(std::string_view s) {
  std::size_t i = 6;
  const std::size_t equals = s.find('=', i);
  if (equals != std::string_view::npos &&
      s.substr(i, equals - i).find_first_of(" \t") != std::string_view::npos) {
    i = equals;
  }
  while (i < s.size() && (s[i] == '=' || s[i] == ';' || is_blank(s[i]))) ++i;
  std::size_t end = i;
  while (end < s.size() && !is_blank(s[end])) ++end;
  return std::string(s.substr(i, end - i));
}

std::string file_name_of(std::string_view path) {
  std::string name, ext;
  parse_file(path, nullptr, nullptr, &name, &ext);
  return upper(name + "." + ext);
}

bool loads_planned_driver(const ConfigEdit& e, std::string_view s) {
  const std::string driver = file_name_of(device_driver(s));
  return std::any_of(e.plan.devices.begin(), e.plan.devices.end(), [&](const std::string& d) {
    const std::string first = d.substr(0, d.find_first_of(" \t"));
    return file_name_of(first) == driver;
  });
}

// The number after a BUFFERS or FILES keyword, if there is one.
std::optional<unsigned> number_after(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == '=' || s[i] == ';' || is_blank(s[i]))) ++i;
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
  unsigned value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = std::min(value * 10 + static_cast<unsigned>(s[i] - '0'), 65535u);
  }
  return value;
}

// BUFFERS= and FILES=: only ever raised. True when the line was handled.
bool raise_count(ConfigEdit& e, std::string_view s, std::string_view keyword, unsigned wanted,
                 bool& seen) {
  if (wanted == 0 || !starts_with(s, keyword)) return false;
  seen = true;
  const std::optional<unsigned> old = number_after(s, keyword.size());
  if (old && *old >= wanted) return false;
  const std::string word(keyword);
  report("The %s= size %s increased from %u to %u\n", word.c_str(), state().change_verb,
         old.value_or(0), wanted);
  write_line(word + "=" + std::to_string(wanted));
  e.changed = true;
  return true;
}

bool raise_lastdrive(ConfigEdit& e, std::string_view s) {
  if (e.plan.lastdrive == 0 || !starts_with(s, "LASTDRIVE")) return false;
  e.seen_lastdrive = true;
  std::size_t i = 9;
  if (i >= s.size() || !(s[i] == '=' || is_blank(s[i]))) return false;
  while (i < s.size() && (s[i] == '=' || is_blank(s[i]))) ++i;
  const char old = i < s.size() ? s[i] : ' ';
  if (old >= e.plan.lastdrive) return false;
  report("The LASTDRIVE= letter %s increased from %c to %c\n", state().change_verb, old,
         e.plan.lastdrive);
  write_line(std::string("LASTDRIVE=") + e.plan.lastdrive);
  e.changed = true;
  return true;
}

void config_line(ConfigEdit& e, const std::string& read) {
  const Line l = make_line(read);
  std::size_t first = 0;
  while (first < l.up.size() && is_blank(l.up[first])) ++first;
  const std::string_view s = std::string_view(l.up).substr(first);
  if (!e.plan.devices.empty() && starts_with(s, "DEVICE")) {
    if (!loads_planned_driver(e, s)) {
      write_line(l.as_read);
    } else if (osmajor() >= 4) {
      write_line("REM " + l.as_read);
    }
    return;
  }
  if (raise_lastdrive(e, s) || raise_count(e, s, "BUFFERS", e.plan.buffers, e.seen_buffers) ||
      raise_count(e, s, "FILES", e.plan.files, e.seen_files)) {
    return;
  }
  write_line(l.as_read);
}

void config_addition(ConfigEdit& e, const std::string& line) {
  report("The line \"%s\" %s added.\n", line.c_str(), state().change_verb);
  write_line(line);
  e.changed = true;
}

void config_additions(ConfigEdit& e) {
  for (const std::string& device : e.plan.devices) config_addition(e, "DEVICE=" + device);
  e.plan.devices.clear();
  if (!e.seen_files && e.plan.files != 0) {
    config_addition(e, "FILES=" + std::to_string(e.plan.files));
  }
  if (!e.seen_lastdrive && e.plan.lastdrive != 0) {
    config_addition(e, std::string("LASTDRIVE=") + e.plan.lastdrive);
  }
  if (!e.seen_buffers && e.plan.buffers != 0) {
    config_addition(e, "BUFFERS=" + std::to_string(e.plan.buffers));
  }
}

// --- Shared by both editors ---------------------------------------------------

// Settles the file and the mode, and the letter messages name.
char begin_edit(Project& project, std::int16_t& mode, bool verbose, const char* target,
                const char* backup, const char* prototype) {
  auto& s = state();
  char letter = static_cast<char>(lookup_var(project, -1, "@BOOTDRIVE")->byte_value);
  s.report_on_new_line = false;
  s.verbose = verbose;
  prepare_system_file(project, mode, letter, target, backup, prototype);
  if (s.only_write_to_subdir) letter = outdrive_letter(project);
  s.mode = mode;
  return letter;
}

void read_lines(const std::function<void(const std::string&, bool)>& each) {
  LineReader reader(state().sys_in);
  std::string line;
  bool ended_by_lf = false;
  while (state().sys_in >= 0 && reader.next(line, ended_by_lf)) each(line, ended_by_lf);
}

void close_files(const char* name) {
  auto& s = state();
  if (s.sys_in >= 0) smart_close(s.sys_in, name);
  s.sys_in = -1;
  if (s.sys_out >= 0) smart_close(s.sys_out, name);
  s.sys_out = -1;
}

// The new text is complete: a whole copy of the file under its final name
// (if any) becomes the backup, or the file is simply replaced when it is
// only an earlier prototype in the installation directory; then the new
// text takes the name in one step, so that the name always holds the old
// text or the new one.
enum class Moved { kDone, kNoBackup, kNoRename };

Moved move_into_place(const Replacement& r) {
  // The disk may have been changed since the new text was started.
  if (!exists(r.temp)) return Moved::kNoRename;
  const bool had_file = exists(r.final) != 0;
  const bool backed_up = had_file && !r.discard;
  if (backed_up && !whole::copy_whole(r.final, r.backup)) return Moved::kNoBackup;
  if (whole::put_in_place(r.temp, r.final) != 0) return Moved::kNoRename;
  state().kept = backed_up ? Kept::kBackup : Kept::kNothing;
  result::system_file({r.final, backed_up ? r.backup : ""});
  return Moved::kDone;
}

// The file could not be renamed to its backup after all: the new text of a
// real file becomes the prototype.
bool keep_as_prototype(std::int16_t mode, const Replacement& r, const char* prototype) {
  wputs(message_w, "Unable to rename %s to %s", r.final.c_str(), r.backup.c_str());
  if (mode != kModeOverwrite) {
    console::put_message(message_w);
    return false;
  }
  wputs(message_w, "Attempting to create a disk prototype file");
  console::put_message(message_w);
  const std::string proto_path = path_of(r.final[0], prototype);
  if (whole::put_in_place(r.temp, proto_path) != 0) return false;
  result::system_file({proto_path, ""});
  return true;
}

void commit(std::int16_t& mode, const char* prototype, bool changed) {
  auto& s = state();
  if (s.out.temp.empty()) return;
  const Replacement r = s.out;
  if (!changed) {
    // Nothing to change: the file and its backup stay exactly as they are.
    dos::unlink(r.temp);
    s.out = {};
    return;
  }
  const Moved moved = move_into_place(r);
  if (moved == Moved::kDone) {
    s.out = {};
    return;
  }
  note_dos_problem();
  if (moved == Moved::kNoBackup && keep_as_prototype(mode, r, prototype)) {
    s.out = {};
    mode = kModeDiskProto;
    return;
  }
  if (moved == Moved::kNoRename) {
    wputs(message_w, "Unable to rename %s to %s", r.temp.c_str(), r.final.c_str());
    console::put_message(message_w);
  }
  dos::unlink(r.temp);
  s.out = {};
  mode = kModeScreenProto;
}

// Closes the files, puts a complete new text in place and says what was
// done.
void end_edit(Project& project, std::int16_t& mode, bool changed, char letter, const char* name,
              const char* target, const char* prototype, const char* backup, const char* gap) {
  close_files(name);
  if (*gap != 0) wputs(tty_w, "%s", gap);
  commit(mode, prototype, changed);
  report_system_file(project, changed, mode, letter, target, prototype, backup);
}

}  // namespace

void f_bootdrive(Project& project, int, Variable& self) {
  char letter = 0;
  const std::string comspec = rt::getenv("COMSPEC").value_or("");
  if (osmajor() >= 4) {
    letter = static_cast<char>('A' + dos::boot_drive() - 1);
  } else if (comspec.size() >= 2 && is_letter(static_cast<unsigned char>(comspec[0])) &&
             comspec[1] == ':') {
    letter = upper(comspec.substr(0, 1))[0];
  } else {
    letter = outdrive_letter(project);
  }
  self.byte_value = static_cast<std::uint8_t>(letter);
  self.flags &= static_cast<std::uint8_t>(~kComputed);
}

int boot_disk_ok(Project& project) {
  auto& s = state();
  if (s.boot_ok) return *s.boot_ok;
  const std::string comspec = upper(rt::getenv("COMSPEC").value_or(""));
  const char boot = static_cast<char>(lookup_var(project, -1, "@BOOTDRIVE")->byte_value);
  const char out = outdrive_letter(project);
  if (!comspec.empty() && exists(comspec) != 0) {
    s.boot_ok = 1;
    return 1;
  }
  console::dosprob();  // an empty floppy drive is the answer, not a problem to show
  get_fixed(project, boot - 'A');
  if (boot == out && i_drive_table(boot - 'A').removable == 0) {
    s.boot_ok = 1;
    return 1;
  }
  wputs(yes_w, "This system boots from drive %c:, which is a removable (floppy)", boot);
  wputs(yes_w, "drive.  However, that drive does not currently contain the boot");
  wputs(yes_w, "floppy.  In order for INSTALL to modify the system files correctly,");
  wputs(yes_w, "you must now insert the boot floppy which contains the file:");
  wputs(yes_w, "    %s", comspec.c_str());
  wputs(yes_w, "into drive %c:.", boot);
  wputs(yes_w, "%s", "");
  wputs(yes_w, "Otherwise, you may instead have INSTALL create sample system");
  wputs(yes_w, "files in the directory");
  wputs(yes_w, "    %c:%s", out, subdir_text(project).c_str());
  wputs(yes_w, "rather than modifying the system files directly.");
  wputs(yes_w, "%s", "");
  wputs(yes_w, "Press  Y  after inserting the boot diskette into drive %c:", boot);
  wputs(yes_w, "Press  N  to create sample system files on drive %c: instead", out);
  s.boot_ok = console::put_yes(yes_w);
  return *s.boot_ok;
}

void prepare_system_file(Project& project, std::int16_t& mode, char letter, const char* target,
                         const char* backup, const char* prototype) {
  auto& s = state();
  s.sys_in = s.sys_out = -1;
  s.out = {};
  s.kept = Kept::kBackup;
  get_fixed(project, letter - 'A');
  console::cls();
  if (mode == kModeAskOverwrite) {
    wputs(yes_w, "May I create/modify your %s file if needed (Y/N)?", target);
    mode = console::put_yes(yes_w) != 0 ? kModeOverwrite : kModeScreenProto;
  }
  if (boot_disk_ok(project) == 0) {
    s.only_write_to_subdir = true;
    if (mode != kModeScreenProto) mode = kModeDiskProto;
    letter = outdrive_letter(project);
  }
  s.change_verb = "has been";
  s.out_letter = letter;
  if (mode == kModeOverwrite && !prepare_overwrite(letter, target, backup)) mode = kModeDiskProto;
  if (mode == kModeDiskProto && !prepare_prototype(project, letter, target, backup, prototype)) {
    mode = kModeScreenProto;
  }
  if (mode == kModeScreenProto) prepare_screen(letter, target);
}

void report_system_file(Project& project, bool changed, std::int16_t mode, char letter,
                        const char* target, const char* prototype, const char* backup) {
  if (!changed) {
    wputs(message_w, "No changes need to be made to %s.", target);
    console::put_message(message_w);
    return;
  }
  if (mode == kModeOverwrite) {
    wputs(message_w, "The %s file on drive %c: has been created/modified.", target, letter);
    if (state().kept == Kept::kBackup) {
      wputs(message_w, "The original %s file has been renamed to %s", target, backup);
    }
    wputs(message_w, "If you have any problems with the new %s file when", target);
    wputs(message_w, "you reboot your computer, you should restore the original file.");
    console::put_message(message_w);
  } else if (mode == kModeDiskProto) {
    const std::string dir = state().only_write_to_subdir ? subdir_text(project) : "\\";
    wputs(message_w, "The file %c:%s%s has been created containing a prototype", letter,
          dir.c_str(), prototype);
    wputs(message_w, "%s file.  You should incorporate the %c:%s%s", target, letter, dir.c_str(),
          prototype);
    wputs(message_w, "file into any existing %s file on your boot disk.", target);
    console::put_message(message_w);
  } else {
    wputs(tty_w, "\n");
    console::pause();
  }
}

void modify_autoexec(Project& project) {
  AutoexecPlan* plan = project.autoexec;
  if (plan == nullptr ||
      (plan->path_nodes.empty() && plan->verbatim.empty() && plan->sets.empty())) {
    return;
  }
  const EditSession session;
  const char letter = begin_edit(project, plan->mode, (plan->plan_flags & kPlanVerbose) != 0,
                                 "AUTOEXEC.BAT", "AUTOEXEC.BAK", "AUTOEXEC.NEW");
  AutoexecEdit e{*plan};
  read_lines([&](const std::string& line, bool by_lf) { autoexec_line(e, line, by_lf); });
  autoexec_additions(e);
  end_edit(project, plan->mode, e.changed, letter, "AUTOEXEC", "AUTOEXEC.BAT", "AUTOEXEC.NEW",
           "AUTOEXEC.BAK", "\n\n");
}

void modify_config(Project& project) {
  ConfigPlan* plan = project.config;
  if (plan == nullptr ||
      (plan->devices.empty() && plan->lastdrive == 0 && plan->files == 0 && plan->buffers == 0)) {
    return;
  }
  const EditSession session;
  const char letter = begin_edit(project, plan->mode, (plan->plan_flags & kPlanVerbose) != 0,
                                 "CONFIG.SYS", "CONFIG.BAK", "CONFIG.NEW");
  ConfigEdit e{*plan};
  read_lines([&](const std::string& line, bool) { config_line(e, line); });
  config_additions(e);
  end_edit(project, plan->mode, e.changed, letter, "CONFIG", "CONFIG.SYS", "CONFIG.NEW",
           "CONFIG.BAK", "");
}

void reset_sysfiles() { state() = EditorState{}; }

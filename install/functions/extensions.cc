#include "install/functions/extensions.h"

#include <array>
#include <cctype>
#include <string_view>

#include "install/core/getoken.h"
#include "install/core/var.h"
#include "install/script/groups.h"
#include "platform/dos.h"
#include "platform/runtime.h"

namespace {

constexpr std::size_t kLineBuffer = 99;  // texts the functions keep
constexpr const char* kTempName = "kevo.tmp";
constexpr std::uint16_t kNone = 65535;  // @AddFileStr: no line, no mode

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Matching ignores case and finds the text anywhere in the line. An empty
// search text matches no line: it would otherwise take every line of the
// file with it.
bool contains(std::string_view line, std::string_view text) {
  return !text.empty() && upper(line).find(upper(text)) != std::string::npos;
}

bool ends_line(const std::string& line) { return !line.empty() && line.back() == '\n'; }

// Adds a line of its own: a last line without a line end gets one first.
void add_line(TextLines& out, std::string_view text, bool line_end = true) {
  if (!out.empty() && !ends_line(out.back())) out.back() += '\n';
  out.push_back(std::string(text) + (line_end ? "\n" : ""));
}

// A report on standard output, outside the windows; with `wait` the user
// presses Enter (the line typed is dropped).
void report(const std::string& message, bool wait) {
  rt::out().puts(message);
  rt::out().flush();
  if (!wait) return;
  std::uint8_t c = 0;
  for (;;) {
    const auto got = dos::read(0, {&c, 1});
    if (!got.ok() || got.value == 0 || c == '\n' || c == '\r') return;
  }
}

// "kevo.tmp" beside the file, so that it can take the file's place in one
// step (a rename never crosses drives).
std::string temp_beside(std::string_view file) {
  const std::size_t cut = file.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? "" : file.substr(0, cut + 1)) + kTempName;
}

bool write_lines(const std::string& path, const TextLines& lines) {
  auto out = rt::Stream::open(path, "wt");
  if (!out) return false;
  bool ok = true;
  for (const auto& l : lines) ok = ok && out->puts(l) >= 0;
  return out->close() == 0 && ok;
}

// Writes the edited lines to "kevo.tmp" and puts it in the file's place.
// When that cannot be done the file is left as it was. False when the
// temporary file could not be made.
bool replace_file(const std::string& file, const TextLines& lines) {
  const std::string temp = temp_beside(file);
  if (!write_lines(temp, lines)) {
    dos::unlink(temp);
    return false;
  }
  if (dos::replace(temp, file) != 0) dos::unlink(temp);
  return true;
}

// The file's lines for an edit, or none after the report of a file that
// could not be opened.
std::optional<TextLines> lines_for_edit(const std::string& file, const std::string& message,
                                        bool wait) {
  auto lines = read_text_lines(file);
  if (!lines) report(message, wait);
  return lines;
}

std::string text_argument(const std::optional<std::string>& text) { return text.value_or(""); }

}  // namespace

std::optional<TextLines> read_text_lines(std::string_view path) {
  auto in = rt::Stream::open(path, "rt");
  if (!in) return std::nullopt;
  std::string text, piece;
  while (in->gets(piece, 4096)) text += piece;
  in->close();
  // A line ends at LF, at CR LF, or at a CR alone (as some editors leave
  // them, and as COMMAND.COM reads them); each line keeps one "\n".
  TextLines lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines.push_back(line + '\n');
    line.clear();
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::optional<std::string> readline_value(const TextLines& lines, std::uint16_t n,
                                          const std::optional<std::string>& key) {
  if (lines.empty()) return std::nullopt;
  const std::string& line = lines[std::min<std::size_t>(n, lines.size() - 1)];
  if (!key) return line.substr(0, kLineBuffer);
  const std::size_t at = line.find(*key);
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = at + 1;
  while (start < line.size() && line[start] == ' ') ++start;
  const std::size_t space = line.find(' ', start);
  std::string value;
  if (space == std::string::npos) {
    // No space after the value: it runs to the line end.
    value = line.substr(start);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  } else {
    value = line.substr(start, space - start - 1);
  }
  return value.substr(0, kLineBuffer);
}

// Digit by digit from the end, in 16-bit arithmetic; a character that is
// no hexadecimal letter counts as its distance from '0'.
std::int32_t hextodec(std::string_view text) {
  std::uint16_t sum = 0, power = 1;
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    const int c = static_cast<unsigned char>(*it);
    int digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    sum = static_cast<std::uint16_t>(sum + digit * power);
    power = static_cast<std::uint16_t>(power * 16);
  }
  return static_cast<std::int16_t>(sum);
}

std::string nextavail(std::string_view list, std::string_view current) {
  list = list.substr(0, kLineBuffer);
  const std::string now = lower(current);
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string_view entry = list.substr(at, comma - at);
    if (entry.find('*') == std::string_view::npos && lower(entry) != now) return std::string(entry);
    at = comma + 1;
  }
  return "";
}

TextLines replace_lines(const TextLines& lines, std::string_view key,
                        std::string_view replacement) {
  TextLines out;
  for (const auto& l : lines) {
    if (!contains(l, key)) {
      out.push_back(l);
    } else if (!replacement.empty()) {
      add_line(out, replacement);
    }
  }
  return out;
}

AddResult add_lines(const TextLines& lines, std::string_view text, std::string_view key,
                    std::uint16_t line, std::string_view anchor, std::uint16_t mode) {
  AddResult r;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == line) add_line(r.lines, text);
    if (!contains(lines[i], key)) r.lines.push_back(lines[i]);
    if (mode == 1 && contains(lines[i], anchor)) {
      add_line(r.lines, text);
      r.anchor_found = true;
    }
  }
  if (line == kNone && mode == kNone) add_line(r.lines, text, false);
  return r;
}

TextLines delete_block(const TextLines& lines, std::string_view start, std::string_view end) {
  TextLines out;
  bool inside = false;
  for (const auto& l : lines) {
    if (inside) {
      // The line with the end marker stays.
      if (contains(l, end)) {
        inside = false;
        out.push_back(l);
      }
    } else if (contains(l, start)) {
      inside = true;
    } else {
      out.push_back(l);
    }
  }
  return out;
}

bool batstr_exists(const TextLines& lines, std::string_view text) {
  for (const auto& l : lines) {
    std::string low = lower(l);
    const std::size_t first = low.find_first_not_of(' ');
    if (first == std::string::npos || low.compare(first, 3, "rem") == 0) continue;
    if (contains(low, text)) return true;
  }
  return false;
}

std::string backup_name(std::string_view file, std::string_view extension) {
  const std::size_t name = file.find_last_of("\\/:");
  const std::size_t from = name == std::string_view::npos ? 0 : name + 1;
  const std::size_t dot = file.find('.', from);
  return std::string(file.substr(0, dot)) + "." + std::string(extension);
}

// @ReadLine (file, n [, key [, m]]): line n, or the value after key in it.
// Nothing changes when the file cannot be read or the key is not there.
void r_readline(Project& project, int handle, Variable& self) {
  std::optional<std::string> file, key;
  std::uint16_t n = 0, unused = 0;
  getfunction(handle, project,
              {string_arg(file), word_arg(n), optional_args(), string_arg(key), word_arg(unused)});
  const auto lines = read_text_lines(text_argument(file));
  if (!lines) return;
  if (auto value = readline_value(*lines, n, key)) self.string_value = std::move(value);
}

// @DisSpawn (command): the program (no PATH search) and the rest of the
// text as its one argument; the script stays open.
void d_spawn(Project& project, int handle, Variable& self) {
  std::optional<std::string> command;
  getfunction(handle, project, {string_arg(command)});
  const std::string text = text_argument(command);
  const std::size_t space = text.find(' ');
  const std::string program = text.substr(0, space);
  std::vector<std::string> args = {program};
  if (space != std::string::npos) args.push_back(text.substr(space + 1));
  self.integer_value = rt::spawnl(rt::P_WAIT, program, args);
}

// @HexToDec (text)
void r_hextodec2(Project& project, int handle, Variable& self) {
  std::optional<std::string> text;
  getfunction(handle, project, {string_arg(text)});
  self.integer_value = hextodec(text_argument(text));
}

// @SetCursor (n): the item the next @GetOption2 menu opens on.
void set_cursor(Project& project, int handle, Variable& self) {
  std::uint16_t n = 0;
  getfunction(handle, project, {word_arg(n)});
  highcursor() = n;
  self.integer_value = n;
}

// @StrCpy (text)
void r_strcpy(Project& project, int handle, Variable& self) {
  std::optional<std::string> text;
  getfunction(handle, project, {string_arg(text)});
  self.string_value = text_argument(text).substr(0, kLineBuffer);
}

// @NextAvailSetting (list, current)
void r_nextavail(Project& project, int handle, Variable& self) {
  std::optional<std::string> list, current;
  getfunction(handle, project, {string_arg(list), string_arg(current)});
  self.string_value = nextavail(text_argument(list), text_argument(current));
}

// @ReplaceFileStr (file, key, replacement)
void r_replacefilestr(Project& project, int handle, Variable&) {
  std::optional<std::string> file, key, replacement;
  getfunction(handle, project, {string_arg(file), string_arg(key), string_arg(replacement)});
  const std::string name = text_argument(file);
  const auto lines = lines_for_edit(name, "error opening " + name + "\n", true);
  if (!lines) return;
  if (!replace_file(name, replace_lines(*lines, text_argument(key), text_argument(replacement)))) {
    report("error opening temp file\n", true);
  }
}

// @AddFileStr (file, text, key [, line [, anchor [, mode]]]): 0 when mode
// 1 found no anchor, else 1.
void r_addfilestr(Project& project, int handle, Variable& self) {
  std::optional<std::string> file, text, key, anchor;
  std::uint16_t line = kNone, mode = kNone;
  getfunction(handle, project,
              {string_arg(file), string_arg(text), string_arg(key), optional_args(), word_arg(line),
               string_arg(anchor), word_arg(mode)});
  const std::string name = text_argument(file);
  const auto lines = lines_for_edit(name, "error opening test file", false);
  if (!lines) return;
  const AddResult r =
      add_lines(*lines, text_argument(text), text_argument(key), line, text_argument(anchor), mode);
  if (!replace_file(name, r.lines)) {
    report("error opening temp file", false);
    return;
  }
  self.integer_value = mode == 1 && !r.anchor_found ? 0 : 1;
}

// @DelFileBlk (file, start, end)
void r_deletefileblk(Project& project, int handle, Variable&) {
  std::optional<std::string> file, start, end;
  getfunction(handle, project, {string_arg(file), string_arg(start), string_arg(end)});
  const std::string name = text_argument(file);
  const auto lines = lines_for_edit(name, "error opening test file", false);
  if (!lines) return;
  if (!replace_file(name, delete_block(*lines, text_argument(start), text_argument(end)))) {
    report("error opening temp file", false);
  }
}

// @BackUpFile (file, extension): a copy, line by line, under the name with
// the extension replaced.
void r_backup(Project& project, int handle, Variable&) {
  std::optional<std::string> file, extension;
  getfunction(handle, project, {string_arg(file), string_arg(extension)});
  const std::string name = text_argument(file);
  const auto lines = lines_for_edit(name, "error opening test file", true);
  if (!lines) return;
  if (!write_lines(backup_name(name, text_argument(extension)), *lines)) {
    report("error opening temp file", true);
  }
}

// @ChangeDrive (drive): 0, or -1 when the drive cannot be made current.
void r_chdrive(Project& project, int handle, Variable& self) {
  std::optional<std::string> drive;
  getfunction(handle, project, {string_arg(drive)});
  const std::string text = text_argument(drive);
  const int letter = text.empty() ? 0 : std::toupper(static_cast<unsigned char>(text[0]));
  self.integer_value = -1;
  if (letter < 'A' || letter > 'Z') return;
  dos::set_drive(letter - 'A');
  if (dos::get_drive() == letter - 'A') self.integer_value = 0;
}

// @BatStrExists (file, text): 1 when a line that is no REM line holds text.
void r_batstrexists(Project& project, int handle, Variable& self) {
  std::optional<std::string> file, text;
  getfunction(handle, project, {string_arg(file), string_arg(text)});
  const auto lines = lines_for_edit(text_argument(file), "error opening test file", false);
  if (!lines) return;
  self.integer_value = batstr_exists(*lines, text_argument(text)) ? 1 : 0;
}

namespace {

struct Extension {
  std::string_view name;
  std::int16_t kind;
  void (*routine)(Project&, int, Variable&);
};

// The product's extension functions, in registration order.
constexpr std::array<Extension, 12> kExtensions = {{
    {"@ReadLine", kQString, r_readline},
    {"@DisSpawn", kInteger, d_spawn},
    {"@HexToDec", kInteger, r_hextodec2},
    {"@SetCursor", kInteger, set_cursor},
    {"@StrCpy", kQString, r_strcpy},
    {"@NextAvailSetting", kQString, r_nextavail},
    {"@ReplaceFileStr", kProcedure, r_replacefilestr},
    {"@AddFileStr", kInteger, r_addfilestr},
    {"@DelFileBlk", kProcedure, r_deletefileblk},
    {"@BackUpFile", kProcedure, r_backup},
    {"@ChangeDrive", kInteger, r_chdrive},
    {"@BatStrExists", kInteger, r_batstrexists},
}};

}  // namespace

void register_extensions(Project& project) {
  for (const auto& e : kExtensions) {
    insert_func(project, e.name, e.kind, e.routine);
  }
}

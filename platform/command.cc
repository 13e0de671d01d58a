/*
 * Runs the commands that COMMAND.COM carries out itself, such as DIR and COPY, on top of the dos::
 * calls. run_internal takes a redirection out of the line, splits off the command's name, looks it
 * up in kInternals and calls the handler with the rest of the line and an Output bound to the
 * chosen handle. Handlers parse that rest, act, and return an exit code, 0 or 1. They keep no
 * state here: drive, directory and files change through dos::, the environment in vm::machine().
 */
#include "platform/command.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/machine.h"

namespace command {
namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;

// Where a command writes: DOS standard output, or a file it was sent to.
class Output {
 public:
  explicit Output(int handle) : handle_(handle) {}
  void text(std::string_view s) {
    std::vector<std::uint8_t> bytes(s.begin(), s.end());
    dos::write(handle_, bytes);
  }
  void line(std::string_view s = {}) {
    text(s);
    text("\r\n");
  }
  // The usual ending of a command that failed: its message, code 1.
  int fail(std::string_view message) {
    // Goes to the same handle as normal output, so the message of a redirected command lands in
    // its file.
    line(message);
    return 1;
  }
  int handle() const { return handle_; }

 private:
  int handle_;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

// The arguments of a command: words separated by blanks, tabs and the
// other separators of COMMAND.COM (",", ";", "="); a switch ("/W") is a
// word of its own even when written against the one before it.
std::vector<std::string> words(std::string_view rest) {
  std::vector<std::string> out;
  std::string w;
  // Skips empty words, so "A,,B" gives two words and callers may rely on a first character. The
  // clear() is needed because a moved-from string has no specified content.
  auto flush = [&] {
    if (!w.empty()) out.push_back(std::move(w));
    w.clear();
  };
  for (char c : rest) {
    if (is_blank(c) || c == ',' || c == ';' || c == '=') {
      flush();
    } else {
      // Ends the word before the slash but keeps the slash itself: "A.TXT/W" becomes "A.TXT" and
      // "/W".
      if (c == '/') flush();
      w.push_back(c);
    }
  }
  flush();
  return out;
}

// The arguments without the switches, which these commands do not need.
std::vector<std::string> arguments(std::string_view rest) {
  auto all = words(rest);
  std::erase_if(all, [](const std::string& w) { return w.front() == '/'; });
  return all;
}

// "C:\DIR\*.TXT" -> "C:\DIR\": the part before the last name.
std::string dir_part(std::string_view path) {
  // The separator stays in the result, so directory and name joined give the path again; "C:FILE"
  // yields "C:", which still means the current directory of that drive.
  const auto cut = path.find_last_of("\\:");
  return std::string(cut == std::string_view::npos ? "" : path.substr(0, cut + 1));
}

std::string name_part(std::string_view path) {
  return std::string(path.substr(dir_part(path).size()));
}

bool is_directory(std::string_view path) {
  const auto a = dos::get_attr(path);
  return a.ok() && (a.value & dos::kDirectory);
}

// A path that names a directory stands for all the files in it.
std::string as_pattern(const std::string& path) {
  if (path.empty()) return "*.*";
  // Nothing may be put between here: "A:" must become "A:*.*", since "A:\*.*" would mean the root
  // instead of the drive's current directory.
  if (path.back() == '\\' || path.back() == ':') return path + "*.*";
  // Wildcards are ruled out first, so the attribute lookup is made for a plain name: "C:\DOS"
  // becomes "C:\DOS\*.*" if it is a directory and stays as it is otherwise.
  if (path.find_first_of("*?") == std::string::npos && is_directory(path)) return path + "\\*.*";
  return path;
}

// The plain files a pattern finds, by name.
std::vector<dos::FoundEntry> files_matching(const std::string& pattern) {
  // The search is finished before the list is returned, so callers can delete, rename or create
  // files without disturbing a search still under way.
  std::vector<dos::FoundEntry> found;
  dos::FindData f;
  for (int r = dos::find_first(pattern, 0, f); r == 0; r = dos::find_next(f)) found.push_back(f);
  return found;
}

// "1234567" -> "1,234,567"
std::string with_commas(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: with 7 digits that is before
    // index 1 (6 left) and index 4 (3 left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string count_line(int n, const char* what) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%9d %s", n, what);
  return buf;
}

// A new name made from an old one and a name with wildcards, field by
// field as REN and COPY do: "?" keeps the old character, "*" the rest.
std::string fill_field(std::string_view old, std::string_view pattern) {
  std::string out;
  // Pattern and old name advance together, so "X*" on "README" gives "XEADME" and "B?D" gives
  // "BED". A "?" past the end of the old name adds nothing.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*') return out + std::string(old.substr(std::min(i, old.size())));
    if (pattern[i] != '?') {
      out += pattern[i];
    } else if (i < old.size()) {
      out += old[i];
    }
  }
  return out;
}

std::string new_name(const std::string& old, const std::string& pattern) {
  // Base and extension are filled separately: "README.TXT" with "*.BAK" gives "README.BAK". A
  // pattern without a dot drops the extension, so "*" alone gives "README".
  const auto od = old.find('.'), pd = pattern.find('.');
  const std::string base = fill_field(old.substr(0, od), pattern.substr(0, pd));
  const std::string ext =
      pd == std::string::npos
          ? ""
          : fill_field(od == std::string::npos ? "" : old.substr(od + 1), pattern.substr(pd + 1));
  return ext.empty() ? base : base + "." + ext;
}

// --- The commands --------------------------------------------------------

int echo(Output& out, std::string_view rest) {
  if (trim_left(rest).empty()) {
    out.line("ECHO is on");
    return 0;
  }
  // Exactly one character goes, so further blanks are printed as typed. "ECHO." gets past the test
  // above because of its dot and prints an empty line.
  rest.remove_prefix(1);  // the separator after the word ECHO ("ECHO." too)
  std::string word = dos::upper(trim_left(rest));
  while (!word.empty() && is_blank(word.back())) word.pop_back();
  if (word == "ON" || word == "OFF") return 0;
  out.line(rest);
  return 0;
}

int set(Output& out, std::string_view rest) {
  rest = trim_left(rest);
  auto& env = vm::machine().environment;
  if (rest.empty()) {
    for (const auto& e : env) out.line(e);
    return 0;
  }
  const auto eq = rest.find('=');
  if (eq == std::string_view::npos || eq == 0) return out.fail("Syntax error");
  // The key keeps its "=", so replacing "PATH=" cannot touch an entry such as "PATHX=...".
  const std::string key = dos::upper(rest.substr(0, eq + 1));
  std::erase_if(env, [&](const std::string& e) { return dos::upper(e.substr(0, key.size())) == key; });
  // An empty value adds nothing after the old entry has been erased, so "SET NAME=" removes the
  // variable.
  if (eq + 1 < rest.size()) env.push_back(key + std::string(rest.substr(eq + 1)));
  return 0;
}

int ver(Output& out, std::string_view) {
  const dos::Version v = dos::version();
  char buf[48];
  std::snprintf(buf, sizeof buf, "MS-DOS Version %d.%02d", v.major, v.minor);
  out.line();
  out.line(buf);
  out.line();
  return 0;
}

int rem(Output&, std::string_view) { return 0; }

// "C:\DIR" of a drive (0 = the current one, 1 = A).
std::string current_dir(int drive) {
  // The two calls count differently: get_drive() starts at 0 for A, while the argument starts at 1
  // for A and keeps 0 for the current drive. Drive 3 thus gives letter index 2, "C".
  const int letter = drive == 0 ? dos::get_drive() : drive - 1;
  return std::string(1, static_cast<char>('A' + letter)) + ":\\" + dos::getcwd(drive).value;
}

int cd(Output& out, std::string_view rest) {
  const auto args = arguments(rest);
  if (args.empty()) {
    out.line(current_dir(0));
    return 0;
  }
  const std::string& to = args[0];
  // A bare drive, as in "CD D:", shows that drive's directory and changes nothing. "D" becomes 4
  // in the count where A is 1.
  if (to.size() == 2 && to[1] == ':') {
    const int drive = std::toupper(static_cast<unsigned char>(to[0])) - 'A' + 1;
    if (drive < 1 || drive > 26 || !dos::getcwd(drive).ok()) {
      return out.fail("Invalid drive specification");
    }
    out.line(current_dir(drive));
    return 0;
  }
  return dos::chdir(to) == 0 ? 0 : out.fail("Invalid directory");
}

int md(Output& out, std::string_view rest) {
  const auto args = arguments(rest);
  if (args.empty()) return out.fail("Required parameter missing");
  return dos::mkdir(args[0]) == 0 ? 0 : out.fail("Unable to create directory");
}

int rd(Output& out, std::string_view rest) {
  const auto args = arguments(rest);
  if (args.empty()) return out.fail("Required parameter missing");
  if (dos::rmdir(args[0]) == 0) return 0;
  return out.fail("Invalid path, not directory,\r\nor directory not empty");
}

// DOS asks before it deletes every file of a directory; what is typed
// (a line from standard input) must start with Y.
bool sure_to_delete_all(Output& out) {
  out.line("All files in directory will be deleted!");
  out.text("Are you sure (Y/N)?");
  std::string answer;
  // Reads one byte at a time, so input after the end of the line stays for the next reader. End of
  // input also ends the answer, and an empty answer means no.
  std::array<std::uint8_t, 1> c{};
  while (dos::read(0, c).value == 1 && c[0] != '\r' && c[0] != '\n') answer += static_cast<char>(c[0]);
  out.line(answer);
  const std::string_view a = trim_left(answer);
  return !a.empty() && (a.front() == 'Y' || a.front() == 'y');
}

int del(Output& out, std::string_view rest) {
  const auto args = arguments(rest);
  if (args.empty()) return out.fail("Required parameter missing");
  const std::string pattern = as_pattern(args[0]);
  const std::string name = name_part(pattern);
  // Searched before the question below, so an empty directory reports "File not found" without
  // asking.
  const auto found = files_matching(pattern);
  if (found.empty()) return out.fail("File not found");
  // Tests the expanded pattern, so naming a directory asks too. A refusal deletes nothing and
  // still returns 0.
  if ((name == "*.*" || name == "*" || name == "????????.???") && !sure_to_delete_all(out)) return 0;
  int code = 0;
  for (const auto& f : found) {
    // The search returns bare names, so the directory is put back in front. One failure sets the
    // code to 1, but the remaining files are still tried.
    if (dos::unlink(dir_part(pattern) + f.name) != 0) code = out.fail("Access denied");
  }
  return code;
}

int ren(Output& out, std::string_view rest) {
  const auto args = arguments(rest);
  if (args.size() < 2) return out.fail("Required parameter missing");
  // The new name may carry no drive or directory: files stay in the directory of the first
  // argument, which is put in front of both names below.
  if (args[1].find_first_of("\\:") != std::string::npos) return out.fail("Invalid parameter");
  const std::string dir = dir_part(args[0]);
  const auto found = files_matching(args[0]);
  if (found.empty()) return out.fail("Duplicate file name or file not found");
  int code = 0;
  for (const auto& f : found) {
    if (dos::rename(dir + f.name, dir + new_name(f.name, dos::upper(args[1]))) != 0) {
      code = out.fail("Duplicate file name or file not found");
    }
  }
  return code;
}

// Copies the bytes of one file to the end of an open one.
bool copy_bytes(const std::string& from, int to) {
  const auto in = dos::open(from, dos::kOpenRead);
  if (!in.ok()) return false;
  std::vector<std::uint8_t> buf(8192);
  bool ok = true;
  for (;;) {
    const auto n = dos::read(in.value, buf);
    if (!n.ok()) ok = false;
    // A read of zero bytes is the end of the file and leaves ok as it was; a failed read ends the
    // loop with ok false.
    if (!n.ok() || n.value == 0) break;
    const auto w = dos::write(to, std::span(buf).first(n.value));
    // DOS reports a full disk as a successful write of fewer bytes than asked, so the count has to
    // be compared as well.
    if (!w.ok() || w.value != n.value) {
      ok = false;
      break;
    }
  }
  // Gives the target the source's date and time. When several files are joined, the last one
  // copied sets it.
  if (const auto t = dos::get_ftime(in.value); t.ok()) dos::set_ftime(to, t.value);
  dos::close(in.value);
  return ok;
}

// Makes `target` from the files named (one after the other when there are
// several: COPY joins them); a target that cannot be written whole is
// removed again. False, with DOS's message, when it was not made.
bool copy_to(Output& out, const std::vector<std::string>& sources, const std::string& target) {
  // Compares full names, so "A.TXT" and "C:\DIR\A.TXT" are recognised as one file. This has to
  // come before dos::create, which would empty the source. A name that cannot be resolved counts
  // as different.
  const auto same = [&](const std::string& s) {
    const auto a = dos::truename(s), b = dos::truename(target);
    return a.ok() && b.ok() && a.value == b.value;
  };
  if (std::any_of(sources.begin(), sources.end(), same)) {
    out.line("File cannot be copied onto itself");
    return false;
  }
  const auto h = dos::create(target);
  if (!h.ok()) {
    out.line("File creation error");
    return false;
  }
  bool ok = true;
  // After a failure the && skips the remaining sources.
  for (const auto& s : sources) ok = ok && copy_bytes(s, h.value);
  // Closed before the possible unlink below, so no handle is still open on the file being removed.
  dos::close(h.value);
  if (ok) return true;
  dos::unlink(target);
  out.line("Insufficient disk space");
  return false;
}

int copy(Output& out, std::string_view rest) {
  const auto args = arguments(rest);
  if (args.empty()) return out.fail("Required parameter missing");
  const std::string source = as_pattern(args[0]);
  const std::string src_dir = dir_part(source);
  const auto found = files_matching(source);
  if (found.empty()) {
    out.line("File not found - " + args[0]);
    return out.fail(count_line(0, "file(s) copied"));
  }
  const std::string dest = args.size() > 1 ? args[1] : "";
  // Without a destination the files go to the current directory under their own names.
  const bool into_dir = dest.empty() || dest.back() == '\\' || dest.back() == ':' ||
                        is_directory(dest);
  const bool wild_dest = dest.find_first_of("*?") != std::string::npos;
  // Looks at the expanded source, so a directory name counts as several too, and the names are
  // then listed as they are copied.
  const bool several = source.find_first_of("*?") != std::string::npos;
  int copied = 0, wanted = static_cast<int>(found.size());
  if (!into_dir && !wild_dest) {  // one target file
    std::vector<std::string> all;
    for (const auto& f : found) {
      if (several) out.line(src_dir + f.name);
      all.push_back(src_dir + f.name);
    }
    // Joined files count as one copy: "COPY *.TXT ALL" with three matches ends with 1 file copied.
    wanted = 1;
    copied = copy_to(out, all, dest) ? 1 : 0;
  } else {
    // The prefix is ready for a name to follow: "C:\TMP" becomes "C:\TMP\", "A:" stays, and
    // "B:\X\*.BAK" leaves "B:\X\".
    const std::string prefix =
        dest.empty() ? "" : into_dir ? dest + (dest.back() == '\\' || dest.back() == ':' ? "" : "\\")
                                     : dir_part(dest);
    for (const auto& f : found) {
      if (several) out.line(src_dir + f.name);
      const std::string name = wild_dest ? new_name(f.name, dos::upper(name_part(dest))) : f.name;
      if (copy_to(out, {src_dir + f.name}, prefix + name)) ++copied;
    }
  }
  out.line(count_line(copied, "file(s) copied"));
  return copied == wanted ? 0 : 1;
}

int type(Output& out, std::string_view rest) {
  const auto args = arguments(rest);
  if (args.empty()) return out.fail("Required parameter missing");
  if (is_directory(args[0])) return out.fail("Access denied");
  const auto h = dos::open(args[0], dos::kOpenRead);
  if (!h.ok()) return out.fail("File not found - " + args[0]);
  std::vector<std::uint8_t> buf(4096);
  for (bool more = true; more;) {
    const auto n = dos::read(h.value, buf);
    if (!n.ok() || n.value == 0) break;
    // Ctrl-Z marks the end of a DOS text file: the bytes before it are written and the loop stops.
    // The search covers just the n.value bytes read, as the rest of the buffer may hold data from
    // an earlier round.
    auto end = std::find(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n.value), kCtrlZ);
    more = end == buf.begin() + static_cast<std::ptrdiff_t>(n.value);
    dos::write(out.handle(), std::span(buf.data(), static_cast<std::size_t>(end - buf.begin())));
  }
  dos::close(h.value);
  return 0;
}

// One line of a listing: name, extension, size or <DIR>, date and time.
std::string dir_line(const dos::FoundEntry& e) {
  const auto dot = e.name.find('.');
  const std::string base = e.name.substr(0, dot);
  // In ".." the first dot is at index 0, which would leave "." as an extension; both dot entries
  // are therefore printed from their whole name.
  const std::string ext = dot == std::string::npos || e.name == ".." ? "" : e.name.substr(dot + 1);
  // The trailing blanks put <DIR> at the left of the right-aligned size column.
  const std::string size = (e.attrib & dos::kDirectory) ? "<DIR>     " : with_commas(e.size);
  // DOS packs the hour into the top 5 bits and the minute into the next 6; the date holds years
  // since 1980, then month and day. Time 6BC0h is 13:30 and prints as " 1:30p"; date 1E67h prints
  // as 03-07-95. Hour 0 prints as 12 with "a", and the year 2000 as 00.
  const int hour = e.time >> 11, minute = (e.time >> 5) & 63;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%-8s %-3s %14s %02d-%02d-%02d  %2d:%02d%c",
                (e.name == "." || e.name == "..") ? e.name.c_str() : base.c_str(), ext.c_str(),
                size.c_str(), (e.date >> 5) & 15, e.date & 31, ((e.date >> 9) + 80) % 100,
                hour % 12 == 0 ? 12 : hour % 12, minute, hour < 12 ? 'a' : 'p');
  return buf;
}

int dir(Output& out, std::string_view rest) {
  const auto args = arguments(rest);
  const std::string pattern = as_pattern(args.empty() ? "" : args[0]);
  std::string folder = dir_part(pattern);
  // With no directory name to resolve, "." stands for the current one: "*.TXT" gives "." and
  // "C:*.TXT" gives "C:.".
  if (folder.empty() || folder.back() == ':') {
    folder += ".";
  } else if (folder.size() > 1 && folder[folder.size() - 2] != ':') {
    folder.pop_back();  // "C:\SUB\" -> "C:\SUB"; "C:\" stays
  }
  const auto full = dos::truename(folder);
  if (!full.ok()) return out.fail("Invalid drive specification");
  // Taken from the resolved name, so it is right even when the argument named no drive.
  const char letter = full.value[0];
  dos::FindData label;
  // The volume label is an entry of the root directory, so the search starts there whatever folder
  // is listed.
  const int has_label = dos::find_first(std::string(1, letter) + ":\\*.*", dos::kVolume, label);
  out.line();
  out.line(has_label == 0 ? std::string(" Volume in drive ") + letter + " is " + label.name
                          : std::string(" Volume in drive ") + letter + " has no label");
  out.line(" Directory of " + full.value);
  out.line();
  dos::FindData f;
  int entries = 0, files = 0;
  std::uint64_t bytes = 0;
  for (int r = dos::find_first(pattern, dos::kDirectory, f); r == 0; r = dos::find_next(f)) {
    out.line(dir_line(f));
    ++entries;
    // Directories count as entries, which keeps "File not found" away, but not in the file count
    // or the byte total.
    if (!(f.attrib & dos::kDirectory)) ++files, bytes += f.size;
  }
  if (entries == 0) return out.fail("File not found");
  char buf[96];
  std::snprintf(buf, sizeof buf, "%9d file(s)%15s bytes", files, with_commas(bytes).c_str());
  out.line(buf);
  const auto free = dos::disk_free(letter - 'A' + 1);
  if (free.ok()) {
    // Widening the first factor makes the whole product 64 bits wide, so a large drive does not
    // overflow it.
    const std::uint64_t n = std::uint64_t{free.value.free_clusters} *
                            free.value.sectors_per_cluster * free.value.bytes_per_sector;
    std::snprintf(buf, sizeof buf, "%29s bytes free", with_commas(n).c_str());
    out.line(buf);
  }
  return 0;
}

using Handler = int (*)(Output& out, std::string_view rest);

struct Internal {
  std::string_view name;
  Handler run;
};

// Names must be in upper case, because run_internal compares them with an upper-cased word.
// Aliases such as DEL and ERASE share one handler.
constexpr Internal kInternals[] = {
    {"CD", cd},   {"CHDIR", cd},   {"COPY", copy}, {"DEL", del},      {"DIR", dir},
    {"ECHO", echo}, {"ERASE", del}, {"MD", md},     {"MKDIR", md},     {"RD", rd},
    {"REM", rem}, {"REN", ren},    {"RENAME", ren}, {"RMDIR", rd},    {"SET", set},
    {"TYPE", type}, {"VER", ver},
};

// Characters that end a command's name: "CD\DOS", "ECHO.", "DIR/W".
bool ends_name(char c) {
  // A colon is not among them, so "C:" stays whole and run_internal can recognise a drive change.
  return is_blank(c) || std::string_view("\\./;=,+\"<>|").find(c) != std::string_view::npos;
}

// Takes "> FILE" or ">> FILE" out of the line (outside double quotes).
struct Redirect {
  std::string file;
  bool append = false;
};
std::string take_redirect(std::string_view line, Redirect& to) {
  std::string rest;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') quoted = !quoted;
    if (c != '>' || quoted) {
      rest += c;
      continue;
    }
    // A second ">" means append and is skipped too. "DIR >A.TXT /W" gives the file "A.TXT" and
    // leaves "DIR  /W"; with several redirections the last one counts.
    to.append = i + 1 < line.size() && line[i + 1] == '>';
    i += to.append ? 2 : 1;
    while (i < line.size() && is_blank(line[i])) ++i;
    to.file.clear();
    while (i < line.size() && !is_blank(line[i]) && line[i] != '>') to.file += line[i++];
    // Steps back because the loop's own ++i follows; otherwise the character after the file name
    // would be lost.
    --i;
  }
  return rest;
}

// The handle a redirected command writes to; -1 when it cannot be opened.
int open_redirect(const Redirect& to) {
  // Appending opens the existing file and moves to its end (origin 2). If it cannot be opened, the
  // code falls through and creates it, as a plain ">" does.
  if (to.append) {
    auto h = dos::open(to.file, dos::kOpenWrite);
    if (h.ok()) {
      dos::seek(h.value, 0, 2);
      return h.value;
    }
  }
  const auto h = dos::create(to.file);
  return h.ok() ? h.value : -1;
}

}  // namespace

std::optional<int> run_internal(std::string_view line) {
  Redirect to;
  const std::string text = take_redirect(trim_left(line), to);
  std::size_t end = 0;
  while (end < text.size() && !ends_name(text[end])) ++end;
  const std::string name = dos::upper(text.substr(0, end));
  const std::string_view rest = std::string_view(text).substr(end);
  // A drive change is a letter and a colon with nothing but blanks after it.
  const bool drive_change = name.size() == 2 && name[1] == ':' && trim_left(rest).empty() &&
                            std::isalpha(static_cast<unsigned char>(name[0]));
  const auto* found = std::find_if(std::begin(kInternals), std::end(kInternals),
                                   [&](const Internal& c) { return c.name == name; });
  // Decided before the redirection is opened, so a line that is not an internal command neither
  // creates nor empties a file.
  if (!drive_change && found == std::end(kInternals)) return std::nullopt;
  int handle = 1;
  if (!to.file.empty() && (handle = open_redirect(to)) < 0) {
    // Handle 2 is standard error; the command itself is not run.
    Output(2).line("File creation error");
    return 1;
  }
  Output out(handle);
  int code = 0;
  if (drive_change) {
    const int drive = name[0] - 'A';
    dos::set_drive(drive);
    // Reads the drive back to learn whether the change took effect.
    if (dos::get_drive() != drive) code = out.fail("Invalid drive specification");
  } else {
    code = found->run(out, rest);
  }
  // Handle 1 is standard output and must stay open for later commands; just a handle opened for
  // the redirection is closed.
  if (handle != 1) dos::close(handle);
  return code;
}

}  // namespace command

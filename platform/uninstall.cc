/*
 * Undoes an installation from the JSON result file it left, or lists what undoing it would do. The
 * text is parsed into a Json tree, which is checked against this run's drives and turned into
 * lists of files, directories and system files; one bad entry refuses the whole file before
 * anything is touched. Each file is then compared by size and CRC-16 with what was recorded, which
 * gives a list of steps. The steps are carried out unless a plan was asked for, a failed one
 * turning into a "leave" step. Directories come after the files, since they can go only once they
 * are empty, and the final list is printed.
 */
#include "platform/uninstall.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "platform/cp437.h"
#include "platform/crc16.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/result.h"

namespace uninstall {

namespace {

// --- A small JSON reader ----------------------------------------------------
// Enough of JSON for the result file: objects, arrays, strings (their text
// taken back to code page 437), numbers, true, false and null. Bounded in
// depth; anything else is refused.

struct Json {
  // The kind says which fields count: text for a string, items for an array, keys and values for
  // an object. A bool is kept in number as 1 or 0, and a null needs nothing set, as kNull is the
  // default.
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  // An object's members, keys and values side by side (a vector of an
  // incomplete type may be declared; a pair of one may not).
  std::vector<std::string> keys;
  std::vector<Json> values;

  // With a duplicate key the first member wins. On anything but an object the keys are empty, so
  // the answer is nullptr.
  const Json* get(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return &values[i];
    }
    return nullptr;
  }
};

// A recursive descent over text_, with at_ as the one cursor shared by all methods. A failed value
// does not put the cursor back: false travels up to document() and the whole parse is given up.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The text must hold one value and nothing but blanks after it, so a file with something
  // appended is refused.
  bool document(Json& out) {
    if (!value(out, 0)) return false;
    blanks();
    return at_ == text_.size();
  }

 private:
  // Limits the recursion, so a deeply nested text cannot exhaust the stack. The outermost value
  // has depth 0, so 33 arrays inside one another still parse and a 34th is refused.
  static constexpr int kMaxDepth = 32;

  void blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(char c) {
    blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Matches a prefix only: of "nullx" it takes "null", and the x left over then fails in the
  // caller, which expects a comma, a closing bracket or the end.
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  bool value(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    blanks();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out.kind = Json::kString;
      return string(out.text);
    }
    if (word("null")) return true;
    if (word("true") || word("false")) {
      out.kind = Json::kBool;
      // The cursor is now just past the word, so the two characters before it tell the words
      // apart: "ue" ends true, "se" ends false.
      out.number = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u' ? 1 : 0;
      return true;
    }
    return number(out);
  }

  bool object(Json& out, int depth) {
    out.kind = Json::kObject;
    ++at_;
    // The empty object is settled before the loop, so after a comma a member must follow: {"a":1,}
    // is refused.
    if (take('}')) return true;
    do {
      blanks();
      std::string key;
      if (at_ >= text_.size() || text_[at_] != '"' || !string(key) || !take(':')) return false;
      Json v;
      if (!value(v, depth + 1)) return false;
      // Key and value are added together, and only after the value parsed, so that keys[i] belongs
      // to values[i], as get() relies on.
      out.keys.push_back(std::move(key));
      out.values.push_back(std::move(v));
    } while (take(','));
    return take('}');
  }

  bool array(Json& out, int depth) {
    out.kind = Json::kArray;
    ++at_;
    if (take(']')) return true;
    do {
      Json v;
      if (!value(v, depth + 1)) return false;
      out.items.push_back(std::move(v));
    } while (take(','));
    return take(']');
  }

  // Whole numbers only: an optional minus and 1 to 15 digits. Of "1.5" it takes the 1, and the
  // caller then fails on the point.
  bool number(Json& out) {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    const std::size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    // Fifteen digits stay below 2^53, so a double holds the number exactly and whole_number() can
    // compare without rounding.
    if (at_ == digits || at_ - digits > 15) return false;
    out.kind = Json::kNumber;
    out.number = std::stod(std::string(text_.substr(start, at_ - start)));
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A string; its characters become code page 437 bytes (one that has no
  // byte there makes the string unreadable).
  bool string(std::string& out) {
    // Callers come here with the cursor on the opening quote; on success it is left just past the
    // closing one.
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      char32_t u = 0;
      if (c == '\\') {
        if (++at_ >= text_.size()) return false;
        const char e = text_[at_++];
        switch (e) {
          case '"':
          case '\\':
          case '/':
            u = static_cast<char32_t>(e);
            break;
          case 'n':
            u = '\n';
            break;
          case 't':
            u = '\t';
            break;
          case 'r':
            u = '\r';
            break;
          case 'b':
            u = '\b';
            break;
          case 'f':
            u = '\f';
            break;
          case 'u': {
            if (at_ + 4 > text_.size()) return false;
            for (int i = 0; i < 4; ++i) {
              const int h = hex(text_[at_++]);
              if (h < 0) return false;
              u = u * 16 + static_cast<char32_t>(h);
            }
            break;
          }
          default:
            return false;
        }
      } else if (static_cast<unsigned char>(c) < 0x20) {
        return false;
      } else {
        // next_utf8 has to move at_ past the character itself; nothing else in this branch
        // advances the loop.
        const auto decoded = cp437::next_utf8(text_, at_);
        if (!decoded) return false;
        u = *decoded;
      }
      // ASCII goes through unchanged, so an escaped control character lands in the text as itself.
      // Paths are checked for that later, in good_path().
      if (u < 0x80) {
        out += static_cast<char>(u);
      } else if (const auto byte = cp437::from_unicode(u)) {
        out += static_cast<char>(*byte);
      } else {
        return false;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// A full DOS path on one of the drives: "X:\" and names DOS can hold, no
// "." or "..", and no device (CON, NUL.TXT ...): no run writes one, and
// reading CON would wait for the keyboard.
bool good_path(const std::string& path, bool (*drive_known)(char)) {
  if (path.size() < 4 || path[1] != ':' || path[2] != '\\') return false;
  const char letter = path[0];
  if (letter < 'A' || letter > 'Z' || !drive_known(letter)) return false;
  std::size_t start = 3;
  // In C:\DOS\A.TXT (12 characters) the names start at 3 and 7, and start then becomes 13, which
  // ends the loop. The <= lets the empty name after a closing backslash be tested as well.
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    if (!dos::is_dos_name(name) || dos::is_device_name(name)) return false;
    start = end + 1;
  }
  return true;
}

bool whole_number(const Json* j, double max, double& out) {
  // The range is tested before the cast, because converting a negative or too large double to an
  // unsigned integer is undefined. On failure out keeps its value.
  if (j == nullptr || j->kind != Json::kNumber || j->number < 0 || j->number > max ||
      j->number != static_cast<double>(static_cast<std::uint64_t>(j->number))) {
    return false;
  }
  out = j->number;
  return true;
}

const Json* list(const Json& doc, std::string_view key) {
  const Json* j = doc.get(key);
  return j != nullptr && j->kind == Json::kArray ? j : nullptr;
}

std::optional<WrittenFile> written_file(const Json& j, bool (*drive_known)(char),
                                        std::string& why) {
  // An entry that is no object leaves path null, and the test below then stops before the other
  // members are looked at.
  const Json* path = j.kind == Json::kObject ? j.get("path") : nullptr;
  double size = 0, crc = 0;
  if (path == nullptr || path->kind != Json::kString ||
      !whole_number(j.get("size"), 4294967295.0, size) ||
      !whole_number(j.get("crc16"), 65535, crc)) {
    why = "a file entry without its path, size and crc16";
    return std::nullopt;
  }
  if (!good_path(path->text, drive_known)) {
    why = "the path \"" + path->text + "\" is not on this run's drives";
    return std::nullopt;
  }
  // The limits given to whole_number() above make both casts lossless.
  return WrittenFile{path->text, static_cast<std::uint32_t>(size), static_cast<std::uint16_t>(crc)};
}

}  // namespace

// All or nothing: each return of nullopt has set why, and no partly filled Installed ever reaches
// the caller. The tree holds copies of its strings, so the result does not depend on text
// afterwards.
std::optional<Installed> read(std::string_view text, bool (*drive_known)(char), std::string& why) {
  Json doc;
  if (!Parser(text).document(doc) || doc.kind != Json::kObject) {
    why = "it is not a result file (no valid JSON object)";
    return std::nullopt;
  }
  const Json* program = doc.get("program");
  if (program == nullptr || program->kind != Json::kString || program->text != "diskset-install") {
    why = "it is not the result file of an installation";
    return std::nullopt;
  }
  double format = 0;
  if (!whole_number(doc.get("format"), 1e9, format) || format != result::kFormat) {
    why = "it is a result file of another version (this program reads format " +
          std::to_string(result::kFormat) + ")";
    return std::nullopt;
  }
  // All three lists must be present, though each may be empty; a missing one is not taken to mean
  // "none".
  const Json* written = list(doc, "files_written");
  const Json* dirs = list(doc, "directories_made");
  const Json* system = list(doc, "system_files");
  if (written == nullptr || dirs == nullptr || system == nullptr) {
    why = "it lacks files_written, directories_made or system_files";
    return std::nullopt;
  }
  Installed out;
  for (const Json& j : written->items) {
    auto f = written_file(j, drive_known, why);
    if (!f) return std::nullopt;
    out.written.push_back(std::move(*f));
  }
  for (const Json& j : dirs->items) {
    if (j.kind != Json::kString || !good_path(j.text, drive_known)) {
      why = "a directory entry that is not a path on this run's drives";
      return std::nullopt;
    }
    out.directories.push_back(j.text);
  }
  for (const Json& j : system->items) {
    auto f = written_file(j, drive_known, why);
    if (!f) return std::nullopt;
    // The member must be there: a path names the backup, an explicit null leaves s.backup empty,
    // and a missing member or another kind is refused.
    const Json* backup = j.get("backup");
    SystemFile s{std::move(*f), ""};
    if (backup != nullptr && backup->kind == Json::kString) {
      if (!good_path(backup->text, drive_known)) {
        why = "the path \"" + backup->text + "\" is not on this run's drives";
        return std::nullopt;
      }
      s.backup = backup->text;
    } else if (backup == nullptr || backup->kind != Json::kNull) {
      why = "a system file entry whose backup is neither a path nor null";
      return std::nullopt;
    }
    out.system_files.push_back(std::move(s));
  }
  return out;
}

namespace {

// Does the file hold what the run wrote? nullopt when it is not there.
std::optional<bool> holds(const WrittenFile& f) {
  // Any failure to open counts as "not there", not just a missing file.
  const auto in = dos::open(f.path, dos::kOpenRead);
  if (!in.ok()) return std::nullopt;
  std::uint16_t crc = crc16::kInit;
  std::uint64_t size = 0;
  std::array<std::uint8_t, 16384> block{};
  // A 40000-byte file comes in blocks of 16384, 16384 and 7232. A read error ends the loop as the
  // end of the file does, and what was read until then is compared.
  for (;;) {
    const auto got = dos::read(in.value, block);
    if (!got.ok() || got.value == 0) break;
    crc = crc16::update(crc, std::span(block).first(got.value));
    size += got.value;
  }
  dos::close(in.value);
  return size == f.size && crc == f.crc;
}

// DOS names ignore case, so two spellings of one path must match.
bool same_name(const std::string& a, const std::string& b) {
  return dos::upper(a) == dos::upper(b);
}

// Only decides; nothing on the disk is changed. System files go first because the second loop
// needs the finished list of handled paths.
std::vector<Step> steps_for(const Installed& in) {
  std::vector<Step> steps;
  std::vector<std::string> handled;  // system files and the backups they use
  for (const SystemFile& s : in.system_files) {
    if (s.backup.empty()) continue;  // made by the run: removed as any file it wrote
    // The backup is the user's original: it goes only by being put back.
    handled.push_back(s.file.path);
    // Both paths are noted before the outcome is known, so even when the system file is left
    // alone, the loop below cannot remove it or its backup as an ordinary written file.
    handled.push_back(s.backup);
    const auto now = holds(s.file);
    if (!now) {
      steps.push_back({Step::kLeave, s.file.path, "it is gone"});
    } else if (!*now) {
      steps.push_back({Step::kLeave, s.file.path, "changed since the installation"});
    } else if (dos::get_attr(s.backup).ok()) {
      steps.push_back({Step::kRestore, s.file.path, s.backup});
    } else {
      steps.push_back({Step::kLeave, s.file.path, "its backup " + s.backup + " is gone"});
    }
  }
  for (const WrittenFile& f : in.written) {
    if (std::any_of(handled.begin(), handled.end(),
                    [&](const std::string& h) { return same_name(h, f.path); })) {
      continue;
    }
    const auto now = holds(f);
    // Named even when gone, so that an uninstall given the wrong drives
    // says so instead of doing nothing in silence.
    if (!now) {
      steps.push_back({Step::kLeave, f.path, "it is gone"});
    } else if (*now) {
      steps.push_back({Step::kRemove, f.path, ""});
    } else {
      steps.push_back({Step::kLeave, f.path, "changed since the installation"});
    }
  }
  return steps;
}

std::string listing(const std::vector<Step>& steps, bool as_json) {
  // Both tables are indexed by Step::kind, so their order must follow that enum; a new kind needs
  // an entry in each.
  static constexpr const char* kText[] = {"Remove", "Restore", "Remove directory", "Leave"};
  static constexpr const char* kJson[] = {"remove", "restore", "remove-directory", "leave"};
  std::string out = as_json ? "{\"steps\": [" : "";
  bool first = true;
  for (const Step& s : steps) {
    if (as_json) {
      // The separator goes before each step but the first, so no comma trails. With no steps the
      // output is {"steps": []}.
      out += first ? "\n  " : ",\n  ";
      out += "{\"action\": \"" + std::string(kJson[s.kind]) +
             "\", \"path\": " + result::json_string(s.path);
      if (s.kind == Step::kRestore) out += ", \"from\": " + result::json_string(s.detail);
      if (s.kind == Step::kLeave) out += ", \"why\": " + result::json_string(s.detail);
      out += "}";
    } else {
      out += kText[s.kind];
      out += " " + cp437::to_utf8(s.path);
      if (s.kind == Step::kRestore) out += " from " + cp437::to_utf8(s.detail);
      if (s.kind == Step::kLeave) out += ": " + cp437::to_utf8(s.detail);
      out += "\n";
    }
    first = false;
  }
  if (as_json) out += first ? "]}\n" : "\n]}\n";
  return out;
}

// The directories the run made, deepest first: each goes when it is empty
// (of what is left after the files; in a plan, of what the plan leaves).
void directories(const Installed& in, std::vector<Step>& steps, bool act) {
  std::vector<std::string> dirs = in.directories;
  // Depth is the number of backslashes: C:\APP\DATA has two and C:\APP one, so DATA is dealt with
  // first and its parent can then count it as gone.
  std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '\\') > std::count(b.begin(), b.end(), '\\');
  });
  std::vector<std::string> gone;
  for (const std::string& dir : dirs) {
    const auto attr = dos::get_attr(dir);
    // A directory that no longer exists, or a file now bearing its name, gets no step at all.
    if (!attr.ok() || !(attr.value & dos::kDirectory)) continue;
    bool empty = true;
    dos::FindData found;
    // Hidden, system and read-only entries must be found too, or a directory still holding one
    // would look empty.
    const std::uint8_t all =
        dos::kReadOnly | dos::kHidden | dos::kSystem | dos::kDirectory | dos::kArchive;
    for (int rc = dos::find_first(dir + "\\*.*", all, found); rc == 0 && empty;
         rc = dos::find_next(found)) {
      if (found.name == "." || found.name == "..") continue;
      const std::string inside = dos::upper(dir + "\\" + found.name);
      // An entry does not count if it is a directory already in gone. In a plan the files are
      // still on the disk, so those with a remove step are discounted as well. The first entry
      // that stays ends the search.
      const bool leaves =
          std::any_of(gone.begin(), gone.end(), [&](const auto& g) { return g == inside; }) ||
          (!act && std::any_of(steps.begin(), steps.end(), [&](const Step& s) {
            return (s.kind == Step::kRemove) && dos::upper(s.path) == inside;
          }));
      empty = leaves;
    }
    // In a plan the test stops before rmdir, so nothing is deleted.
    if (empty && (!act || dos::rmdir(dir) == 0)) {
      steps.push_back({Step::kRemoveDirectory, dir, ""});
      gone.push_back(dos::upper(dir));
    } else {
      steps.push_back({Step::kLeave, dir, "the directory is not empty"});
    }
  }
}

bool drive_known(char letter) { return vm::drive_letter(letter); }

}  // namespace

// An empty plan carries the steps out; "json" lists them as JSON and any other value as text.
// Gives 2 when the result file cannot be used, otherwise 0, even if some files were left.
int run(const std::string& file, const std::string& plan) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string why;
  // Reading through istreambuf_iterator does not touch the stream's state, so in still tells
  // whether the file could be opened, even after its end was reached.
  const auto installed = in ? read(text, drive_known, why) : std::nullopt;
  if (!in) why = "it cannot be read";
  if (!installed) {
    // The reason may quote a path of the file as DOS text: its bytes are
    // shown as the PC shows them, so a NUL or an escape sequence in it
    // neither cuts the message short nor reaches the terminal.
    std::fprintf(stderr, "diskset-install: --uninstall %s: %s; nothing was removed\n", file.c_str(),
                 cp437::to_utf8(why).c_str());
    result::end(result::Ending::kError, "--uninstall " + file + ": " + why);
    return 2;
  }
  // Every file is judged before the first one is removed or put back, so the steps describe the
  // disk as the uninstall found it.
  std::vector<Step> steps = steps_for(*installed);
  const bool act = plan.empty();
  if (act) {
    for (Step& s : steps) {
      if (s.kind == Step::kRemove && dos::unlink(s.path) != 0) {
        // The braces build a new Step with its own copy of the path before s is overwritten. The
        // detail changes meaning with the kind: for a restore it is the backup's path, for a leave
        // the reason.
        s = {Step::kLeave, s.path, "it cannot be removed"};
      } else if (s.kind == Step::kRestore && dos::replace(s.detail, s.path) != 0) {
        s = {Step::kLeave, s.path, "it cannot be put back from " + s.detail};
      }
    }
  }
  // Must follow the loop above: when acting, a directory is judged by what is really left in it,
  // including files that could not be removed.
  directories(*installed, steps, act);
  for (const Step& s : steps) {
    // A plan changed nothing, so nothing is entered in this run's own result.
    if (!act) break;
    if (s.kind == Step::kRemove) result::file_uninstalled(s.path);
    if (s.kind == Step::kRemoveDirectory) result::directory_uninstalled(s.path);
    if (s.kind == Step::kLeave) result::file_kept({s.path, s.detail});
  }
  const std::string out = listing(steps, plan == "json");
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace uninstall

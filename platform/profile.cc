/*
 * Turns TOML text and command-line drive options into vm::Profile data, and writes a Profile back
 * as TOML. load_profile hands the file's text to parse_profile, which starts from a default
 * Profile and lets read_profile overwrite the fields the text gives. Sections are read through
 * TableReader, which checks names, types and ranges and reports refused input as a ProfileError
 * with its line and field. dump_profile mirrors the reader, so a field added to one needs its
 * counterpart in the other. Drive options have parsers of their own that yield a DriveSpec, and
 * set_drive keeps one entry per letter.
 */
#include "platform/profile.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace vm {
namespace {

namespace fs = std::filesystem;

// Reads one table of the profile, naming the file, line and field of
// anything it cannot use.
class TableReader {
 public:
  // The table and the source name are held by reference and must outlive the reader; the prefix
  // and base folder are copied, so a temporary prefix from field() is fine.
  TableReader(const toml::table& table, std::string prefix, const std::string& source,
              const fs::path& base)
      : table_(table), prefix_(std::move(prefix)), source_(source), base_(base) {}

  // Builds messages such as "pc.toml:12: field 'memory.extended_kb': expected a whole number". It
  // never returns, which lets callers use a checked value straight after the test.
  [[noreturn]] void fail(const toml::node& node, const std::string& key,
                         const std::string& what) const {
    std::ostringstream os;
    os << source_ << ":" << node.source().begin.line << ": field '" << field(key) << "': " << what;
    throw ProfileError{os.str()};
  }

  std::string field(const std::string& key) const {
    return prefix_.empty() ? key : prefix_ + "." + key;
  }

  // Refuses keys nobody reads: they are usually misspelt.
  void only(std::initializer_list<std::string_view> keys) const {
    // The list passed in has to name each key the caller reads, optional ones included; a key read
    // but not listed here makes a valid profile fail.
    for (const auto& [k, v] : table_) {
      const std::string key(k.str());
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) fail(v, key, "unknown field");
    }
  }

  const toml::node* get(const std::string& key) const { return table_.get(key); }

  // An absent key leaves `out` untouched. The other readers of optional fields work the same way,
  // and this is how the defaults in Profile survive a partial file.
  void read(const std::string& key, std::string& out) const {
    if (auto* n = get(key)) {
      if (!n->is_string()) fail(*n, key, "expected a string");
      out = *n->value<std::string>();
    }
  }

  // The type is tested before the value is taken, so the integer 1 is refused instead of passing
  // for true.
  void read(const std::string& key, bool& out) const {
    if (auto* n = get(key)) {
      if (!n->is_boolean()) fail(*n, key, "expected true or false");
      out = *n->value<bool>();
    }
  }

  // The range is tested on the 64-bit value before it is narrowed to T, so the bounds a caller
  // gives must themselves fit T. With bounds 0 and 255, 256 is refused and never wraps to 0.
  template <class T>
  void read_int(const std::string& key, T& out, std::int64_t lo, std::int64_t hi) const {
    if (auto* n = get(key)) {
      if (!n->is_integer()) fail(*n, key, "expected a whole number");
      const std::int64_t v = *n->value<std::int64_t>();
      if (v < lo || v > hi) {
        fail(*n, key, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
      }
      out = static_cast<T>(v);
    }
  }

  // Accepts "c", "C" and "c:", and stores 'C' for each. Upper case matters because drive letters
  // are later compared with plain ==. A value that is not a string becomes an empty text here and
  // fails the length test.
  void read_letter(const std::string& key, char& out) const {
    if (auto* n = get(key)) {
      std::string s = n->value<std::string>().value_or("");
      if (s.size() == 2 && s[1] == ':') s.pop_back();
      if (s.size() != 1 || !std::isalpha(static_cast<unsigned char>(s[0]))) {
        fail(*n, key, "expected a drive letter such as \"C\"");
      }
      out = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    }
  }

  // An empty text counts as not given: `out` keeps its value instead of becoming the base folder.
  void read_path(const std::string& key, std::string& out) const {
    std::string s;
    read(key, s);
    if (!s.empty()) out = resolve(s);
  }

  // With base /pc/profiles, "../disks/a" becomes /pc/disks/a. An empty text is returned unchanged
  // because in a media list it stands for an empty slot; joining it to the base would turn the
  // slot into a folder.
  std::string resolve(const std::string& s) const {
    if (s.empty()) return s;
    fs::path p(s);
    return p.is_absolute() ? s : (base_ / p).lexically_normal().string();
  }

  void read_strings(const std::string& key, std::vector<std::string>& out) const {
    if (auto* n = get(key)) {
      const auto* arr = n->as_array();
      if (arr == nullptr) fail(*n, key, "expected a list of strings");
      // A list in the file replaces the default list instead of adding to it, so an empty list
      // leaves no entries.
      out.clear();
      for (const auto& item : *arr) {
        if (!item.is_string()) fail(item, key, "expected a list of strings");
        out.push_back(*item.value<std::string>());
      }
    }
  }

  // `max` bounds the number of entries, not their values. Each value is held to 0..FFFFh before
  // the cast, so none is cut to 16 bits.
  void read_ports(const std::string& key, std::vector<std::uint16_t>& out, std::size_t max) const {
    if (auto* n = get(key)) {
      const auto* arr = n->as_array();
      if (arr == nullptr || arr->size() > max) {
        fail(*n, key, "expected a list of at most " + std::to_string(max) + " port numbers");
      }
      out.clear();
      for (const auto& item : *arr) {
        const auto v = item.value<std::int64_t>();
        if (!v || *v < 0 || *v > 0xFFFF) fail(item, key, "expected a port number");
        out.push_back(static_cast<std::uint16_t>(*v));
      }
    }
  }

  // A size: a number of bytes, or text such as "1.44M", "360K".
  void read_size(const std::string& key, std::optional<std::uint64_t>& out) const {
    auto* n = get(key);
    if (n == nullptr) return;
    // The is_integer test keeps other TOML types, such as a float, from being converted to a byte
    // count. A negative integer falls through both branches to the failure at the end.
    if (auto v = n->value<std::int64_t>(); v && n->is_integer() && *v >= 0) {
      out = static_cast<std::uint64_t>(*v);
      return;
    }
    if (auto s = n->value<std::string>()) {
      if (auto v = parse_size(*s)) {
        out = v;
        return;
      }
    }
    fail(*n, key, "expected a size in bytes, or a number with K, M or G");
  }

  // Null means the section is absent and its defaults stand; a key of this name that is not a
  // table is an error, not an absence.
  const toml::table* table(const std::string& key) const {
    auto* n = get(key);
    if (n == nullptr) return nullptr;
    if (!n->is_table()) fail(*n, key, "expected a table");
    return n->as_table();
  }

  // Each table of an array of tables ([[key]]).
  template <class F>
  void each(const std::string& key, F&& f) const {
    // Calls `f` once per table, in file order, with a reader for that table and its node. The node
    // gives a line to report when a key is missing and has no position of its own. Field names
    // carry no index ("drive.letter" for each drive), so the line tells the entries apart. An
    // absent key or an empty array calls nothing.
    auto* n = get(key);
    if (n == nullptr) return;
    const auto* arr = n->as_array();
    if (arr == nullptr) fail(*n, key, "expected [[" + field(key) + "]] tables");
    for (const auto& item : *arr) {
      if (!item.is_table()) fail(item, key, "expected [[" + field(key) + "]] tables");
      f(TableReader(*item.as_table(), field(key), source_, base_), item);
    }
  }

  TableReader sub(const toml::table& t, const std::string& key) const {
    return TableReader(t, field(key), source_, base_);
  }

  // stod reports how many characters it used, and what follows must be exactly a known unit:
  // "360K" gives 368640, while "360 K" is refused for its space. Fractions of a byte are dropped,
  // so "1.44M" is 1.44 * 1048576 = 1509949.44 and yields 1509949. Text that does not start with a
  // number makes stod throw, which becomes nullopt.
  static std::optional<std::uint64_t> parse_size(const std::string& s) {
    if (s.empty()) return std::nullopt;
    std::size_t used = 0;
    double v = 0;
    try {
      v = std::stod(s, &used);
    } catch (...) {
      return std::nullopt;
    }
    std::string unit = s.substr(used);
    double mul = 1;
    if (unit == "K" || unit == "k" || unit == "KB") {
      mul = 1024;
    } else if (unit == "M" || unit == "m" || unit == "MB") {
      mul = 1024 * 1024;
    } else if (unit == "G" || unit == "g" || unit == "GB") {
      mul = 1024.0 * 1024 * 1024;
    } else if (!unit.empty()) {
      return std::nullopt;
    }
    // Not a number, infinite, negative or beyond any 64-bit count of bytes:
    // not a size (converting such a value would be undefined).
    const double bytes = v * mul;
    // The first test is written as a negation because comparisons with NaN are false; `bytes < 0`
    // would let NaN through to the cast. The upper limit is 2 to the 64th.
    if (!(bytes >= 0) || bytes >= 18446744073709551616.0) return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
  }

 private:
  const toml::table& table_;
  std::string prefix_;
  const std::string& source_;
  fs::path base_;
};

// Reports failure through `ok` instead of throwing, because its two callers word the error
// differently: one names a profile field, the other quotes the option. The kind returned with ok
// == false has no meaning.
DriveKind parse_kind(const std::string& s, bool& ok) {
  ok = true;
  if (s == "fixed") return DriveKind::kFixed;
  if (s == "removable") return DriveKind::kRemovable;
  if (s == "remote") return DriveKind::kRemote;
  ok = false;
  return DriveKind::kFixed;
}

// The reverse of parse_kind; the words must match for a dumped profile to read back.
const char* kind_name(DriveKind k) {
  switch (k) {
    case DriveKind::kRemovable:
      return "removable";
    case DriveKind::kRemote:
      return "remote";
    default:
      return "fixed";
  }
}

// Reads one [[drive]] table into a fresh DriveSpec and adds it to the profile once its checks have
// passed. The order counts: the media list must be final before `current` is bounded by its
// length, and both sizes must be read before they are compared.
void read_drive(const TableReader& r, const toml::node& node, Profile& p) {
  r.only({"letter", "kind", "path", "media", "current", "read_only", "write_images", "size", "free",
          "cwd"});
  DriveSpec d;
  // With no letter there is no value to point at, so the error takes the line of the drive's
  // table.
  if (r.get("letter") == nullptr) r.fail(node, "letter", "missing");
  r.read_letter("letter", d.letter);
  std::string kind = "fixed";
  r.read("kind", kind);
  bool ok = false;
  d.kind = parse_kind(kind, ok);
  // The key surely exists here: without it `kind` is still "fixed", which parses.
  if (!ok) r.fail(*r.get("kind"), "kind", "expected \"fixed\", \"removable\" or \"remote\"");
  std::string path;
  r.read("path", path);
  r.read_strings("media", d.media);
  // The presence of the media key is what conflicts, so an empty media list beside a path is
  // refused too.
  if (!path.empty() && r.get("media") != nullptr) {
    r.fail(node, "media", "give either path or media, not both");
  }
  // A path becomes a one-item media list, so the code below and the rest of DriveSpec deal with a
  // single form.
  if (!path.empty()) d.media = {path};
  for (auto& m : d.media) m = r.resolve(m);
  if (d.media.empty()) r.fail(node, "path", "missing (the host folder of the drive)");
  // For a removable drive, a list such as ["", "disk1"] is valid and starts with no disk. A fixed
  // or remote drive needs exactly one medium, and it may not be empty.
  if (d.kind != DriveKind::kRemovable && (d.media.size() != 1 || d.media[0].empty())) {
    r.fail(node, "media", "only a removable drive has several media or an empty slot");
  }
  // The list is known to hold at least one item by now, so the upper bound cannot be -1. Three
  // media allow 0 to 2.
  r.read_int("current", d.current, 0, static_cast<std::int64_t>(d.media.size()) - 1);
  r.read("read_only", d.read_only);
  r.read("write_images", d.write_images);
  r.read_size("size", d.total_bytes);
  r.read_size("free", d.free_bytes);
  // Both fields share the limit of 65525 * 64 * 512 = 2147123200 bytes, so "2G" (2147483648) is
  // just too large. An optional is set only when its key was read, which makes the get() here
  // non-null.
  for (const char* key : {"size", "free"}) {
    const auto& bytes = std::string_view(key) == "size" ? d.total_bytes : d.free_bytes;
    if (bytes && *bytes > kDosMaxDiskBytes) {
      r.fail(*r.get(key), key,
             "more than DOS can report (at most " + std::to_string(kDosMaxDiskBytes) + " bytes)");
    }
  }
  // Compared only if both are given; one override alone has nothing in the profile to be checked
  // against.
  if (d.total_bytes && d.free_bytes && *d.free_bytes > *d.total_bytes) {
    r.fail(*r.get("free"), "free", "more free space than the size of the drive");
  }
  r.read("cwd", d.cwd);
  // Duplicates have to be caught before set_drive, which would quietly replace the earlier drive.
  const bool taken = std::any_of(p.drives.begin(), p.drives.end(),
                                 [&](const DriveSpec& other) { return other.letter == d.letter; });
  if (taken)
    r.fail(*r.get("letter"), "letter", "drive " + std::string(1, d.letter) + " is mapped twice");
  set_drive(p, d);
}

// The DOS environment lives in one segment of at most 32 KB: each entry and
// its NUL, and a NUL after the last.
void check_environment(const TableReader& d, const std::vector<std::string>& environment) {
  // The count starts at 1 for the closing NUL. The two default entries have 22 and 11 characters,
  // so they take 1 + 23 + 12 = 36 bytes.
  std::size_t bytes = 1;
  for (const auto& e : environment) {
    // An empty entry has no '=' and is caught by the first test, so front() is not reached on an
    // empty string. The second test refuses an entry whose name is empty.
    if (e.find('=') == std::string::npos || e.front() == '=') {
      d.fail(*d.get("environment"), "environment", "entry '" + e + "' is not NAME=value");
    }
    bytes += e.size() + 1;
  }
  if (bytes > kDosMaxEnvironment) {
    d.fail(*d.get("environment"), "environment",
           std::to_string(bytes) + " bytes: more than DOS's environment holds (" +
               std::to_string(kDosMaxEnvironment) + ")");
  }
}

// Each fault starts from its struct's own defaults, so an omitted `times` means for ever for
// disk_full but once for read_error. Entries are appended in file order.
void read_faults(const TableReader& r, Profile& p) {
  r.only({"disk_full", "read_error", "not_ready", "kill"});
  r.each("disk_full", [&](const TableReader& t, const toml::node&) {
    t.only({"drive", "after", "times"});
    DiskFullFault f;
    // The byte counts go up to INT64_MAX, the largest integer TOML holds, which lets dump_profile
    // cast them back without loss.
    t.read_letter("drive", f.drive);
    t.read_int("after", f.after_bytes, 0, INT64_MAX);
    t.read_int("times", f.times, 0, 1000000);
    p.disk_full.push_back(f);
  });
  r.each("read_error", [&](const TableReader& t, const toml::node&) {
    t.only({"drive", "path", "offset", "code", "times"});
    ReadErrorFault f;
    t.read_letter("drive", f.drive);
    t.read("path", f.path);
    t.read_int("offset", f.offset, 0, INT64_MAX);
    t.read_int("code", f.code, 0, 15);
    t.read_int("times", f.times, 0, 1000000);
    p.read_errors.push_back(f);
  });
  r.each("not_ready", [&](const TableReader& t, const toml::node&) {
    t.only({"drive", "calls"});
    NotReadyFault f;
    t.read_letter("drive", f.drive);
    t.read_int("calls", f.calls, 0, 1000000);
    p.not_ready.push_back(f);
  });
  // A single table, not an array. Its presence alone arms the fault: an empty [fault.kill] sets
  // p.kill with `after` at 0.
  if (const auto* k = r.table("kill")) {
    const TableReader t = r.sub(*k, "kill");
    t.only({"after"});
    KillFault f;
    t.read_int("after", f.after, 0, 1000000000);
    p.kill = f;
  }
}

// Sections may stand in any order in the file but are read in the order below. Inside a section,
// some steps depend on earlier ones, as the checks after the reads show.
void read_profile(const toml::table& root, const std::string& source, const fs::path& base,
                  Profile& p) {
  TableReader r(root, "", source, base);
  r.only({"dos", "cpu", "memory", "ems", "video", "bios", "drivers", "windows", "resident", "drive",
          "card", "fault", "trace"});
  if (auto* t = r.table("dos")) {
    auto d = r.sub(*t, "dos");
    d.only({"version", "boot_drive", "environment", "current_drive"});
    // "6.22" reads as 6, '.', 22. The minor part is a whole number, not a fraction: "6.2" gives 2,
    // the same as "6.02". A version written as a bare TOML number is not a string, becomes empty
    // text and is refused.
    if (auto* n = d.get("version")) {
      auto s = n->value<std::string>().value_or("");
      int major = 0, minor = 0;
      char dot = 0;
      std::istringstream is(s);
      if (!(is >> major >> dot >> minor) || dot != '.' || major < 2 || major > 9 || minor < 0 ||
          minor > 99) {
        d.fail(*n, "version", "expected a DOS version such as \"6.22\"");
      }
      p.dos_major = major;
      p.dos_minor = minor;
    }
    d.read_letter("boot_drive", p.boot_drive);
    d.read_strings("environment", p.environment);
    // Checks the list in force, default or given. The defaults pass, so a failure means the key
    // exists and its line can be reported.
    check_environment(d, p.environment);
    d.read_letter("current_drive", p.current_drive);
  }
  if (auto* t = r.table("cpu")) {
    auto c = r.sub(*t, "cpu");
    c.only({"type", "coprocessor"});
    c.read_int("type", p.cpu, 86, 486);
    // The range above only bounds the number; this narrows it to four models, so 186 is refused.
    // The default passes, so the key exists on failure.
    if (p.cpu != 86 && p.cpu != 286 && p.cpu != 386 && p.cpu != 486) {
      c.fail(*c.get("type"), "type", "expected 86, 286, 386 or 486");
    }
    c.read("coprocessor", p.coprocessor);
  }
  if (auto* t = r.table("memory")) {
    auto m = r.sub(*t, "memory");
    m.only({"conventional_kb", "extended_kb", "cmos_extended_kb", "psp_segment"});
    m.read_int("conventional_kb", p.conventional_kb, 64, 640);
    m.read_int("extended_kb", p.extended_kb, 0, 65535);
    // The CMOS figure follows extended_kb unless it has its own key, so this copy must come
    // between the two reads. With extended_kb = 7168 alone, both become 7168; copying after the
    // second read would overwrite a separate CMOS size.
    p.cmos_extended_kb = p.extended_kb;
    m.read_int("cmos_extended_kb", p.cmos_extended_kb, 0, 65535);
    m.read_int("psp_segment", p.psp_segment, 0x0100, 0x9FFF);
  }
  if (auto* t = r.table("ems")) {
    auto e = r.sub(*t, "ems");
    e.only({"present", "version", "total_pages", "free_pages"});
    // Naming the [ems] table turns expanded memory on; `present = false` turns it off again, which
    // is what dump_profile writes for a machine without it.
    p.ems = true;
    e.read("present", p.ems);
    if (auto* n = e.get("version")) {
      auto s = n->value<std::string>().value_or("");
      if (s.size() != 3 || !std::isdigit(static_cast<unsigned char>(s[0])) || s[1] != '.' ||
          !std::isdigit(static_cast<unsigned char>(s[2]))) {
        e.fail(*n, "version", "expected a version such as \"4.0\"");
      }
      // One digit per nibble: "4.0" gives 40h and "3.2" gives 32h. The exact three-character form
      // checked above keeps each part to a single digit.
      p.ems_version = ((s[0] - '0') << 4) | (s[2] - '0');
    }
    e.read_int("total_pages", p.ems_total_pages, 0, 65535);
    e.read_int("free_pages", p.ems_free_pages, 0, 65535);
    // Tested after both reads, since either key may come first in the file. The default of 0 free
    // pages can never exceed the total, so free_pages was given if this fails.
    if (p.ems_free_pages > p.ems_total_pages) {
      e.fail(*e.get("free_pages"), "free_pages", "more free pages than pages");
    }
  }
  if (auto* t = r.table("video")) {
    auto v = r.sub(*t, "video");
    v.only({"adapter", "monitor"});
    v.read("adapter", p.adapter);
    if (p.adapter != "mono" && p.adapter != "cga" && p.adapter != "ega" && p.adapter != "vga") {
      v.fail(*v.get("adapter"), "adapter", "expected \"mono\", \"cga\", \"ega\" or \"vga\"");
    }
    v.read("monitor", p.monitor);
    if (p.monitor != "color" && p.monitor != "mono") {
      v.fail(*v.get("monitor"), "monitor", "expected \"color\" or \"mono\"");
    }
  }
  if (auto* t = r.table("bios")) {
    auto b = r.sub(*t, "bios");
    b.only({"com", "lpt", "enhanced_keyboard", "model"});
    b.read_ports("com", p.com, 4);
    b.read_ports("lpt", p.lpt, 3);
    b.read("enhanced_keyboard", p.enhanced_keyboard);
    b.read_int("model", p.bios_model, 0, 255);
  }
  if (auto* t = r.table("drivers")) {
    auto d = r.sub(*t, "drivers");
    d.only({"ansi", "stacker", "stacker_version", "stacker_drives"});
    d.read("ansi", p.ansi_driver);
    d.read("stacker", p.stacker);
    d.read_int("stacker_version", p.stacker_version, 0, 255);
    std::vector<std::string> letters;
    d.read_strings("stacker_drives", letters);
    // Stricter than read_letter: "D" and "d" are accepted, "D:" is not.
    for (const auto& l : letters) {
      if (l.size() != 1 || !std::isalpha(static_cast<unsigned char>(l[0]))) {
        d.fail(*d.get("stacker_drives"), "stacker_drives", "expected drive letters");
      }
      p.stacker_drives.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(l[0]))));
    }
  }
  if (auto* t = r.table("windows")) {
    auto w = r.sub(*t, "windows");
    w.only({"al"});
    w.read_int("al", p.windows_al, 0, 255);
  }
  // The default list holds COMMAND, so it is cleared as soon as the key appears. `resident = []`
  // therefore gives a machine with no resident programs, while leaving the key out keeps COMMAND.
  if (r.get("resident") != nullptr) p.resident.clear();
  r.each("resident", [&](const TableReader& t, const toml::node&) {
    t.only({"name", "signature", "offset"});
    ResidentProgram rp;
    t.read("name", rp.name);
    t.read("signature", rp.signature);
    t.read_int("offset", rp.offset, 0, 0xFFFF);
    p.resident.push_back(rp);
  });
  // The list starts empty and keeps file order, which matters because the first drive mapped can
  // serve as the current one.
  r.each("drive", [&](const TableReader& t, const toml::node& n) { read_drive(t, n, p); });
  if (auto* t = r.table("card")) {
    auto c = r.sub(*t, "card");
    c.only({"state"});
    c.read_path("state", p.card_state);
  }
  if (auto* t = r.table("fault")) read_faults(r.sub(*t, "fault"), p);
  if (auto* t = r.table("trace")) {
    auto c = r.sub(*t, "trace");
    c.only({"ports"});
    c.read_path("ports", p.port_trace);
  }
}

std::string letter_text(char c) { return std::string(1, c); }

}  // namespace

Profile parse_profile(const std::string& text, const std::string& source) {
  Profile p;
  p.source = source;
  toml::table root;
  try {
    // Syntax errors are rethrown as ProfileError with the same file and line prefix, so callers
    // handle one type for bad syntax and bad values.
    root = toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    std::ostringstream os;
    os << source << ":" << e.source().begin.line << ": " << e.description();
    throw ProfileError{os.str()};
  }
  // Paths in the profile are relative to its file. They are kept absolute,
  // so that a program started from another folder (a child handed the
  // machine) finds the same files.
  std::error_code ec;
  // The error_code form reports failure without throwing. If no absolute path can be had, the
  // folder is used as written and paths stay relative to it.
  fs::path base = fs::absolute(fs::path(source).parent_path(), ec);
  if (ec) base = fs::path(source).parent_path();
  read_profile(root, source, base, p);
  return p;
}

Profile load_profile(const std::string& path) {
  // Binary mode passes the bytes on with no newline translation. The path also serves as the
  // source name, which sets both the error prefix and the folder that relative paths start from.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ProfileError{path + ": cannot read the machine profile"};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_profile(text.str(), path);
}

// Writes most fields even at their defaults. Those whose unset state has no valid text, or whose
// mere presence means something to the reader, are left out when unset.
std::string dump_profile(const Profile& p) {
  toml::table root;
  char version[32];
  // Two digits keep the minor number clear: 6 and 22 give "6.22", 5 and 0 give "5.00", and the
  // reader takes "5.01" back as 1.
  std::snprintf(version, sizeof version, "%d.%02d", p.dos_major, p.dos_minor);
  toml::array env;
  for (const auto& e : p.environment) env.push_back(e);
  toml::table dos{
      {"version", version}, {"boot_drive", letter_text(p.boot_drive)}, {"environment", env}};
  // 0 means no choice was made and is not a letter, so writing it would make read_letter refuse
  // the dump.
  if (p.current_drive != 0) dos.insert("current_drive", letter_text(p.current_drive));
  root.insert("dos", dos);
  root.insert("cpu", toml::table{{"type", p.cpu}, {"coprocessor", p.coprocessor}});
  root.insert("memory", toml::table{{"conventional_kb", p.conventional_kb},
                                    {"extended_kb", p.extended_kb},
                                    {"cmos_extended_kb", p.cmos_extended_kb},
                                    {"psp_segment", p.psp_segment}});
  char ems_version[32];
  // Splits the BCD byte into its nibbles, 40h to "4.0", the three-character form the reader
  // insists on.
  std::snprintf(ems_version, sizeof ems_version, "%d.%d", p.ems_version >> 4, p.ems_version & 15);
  root.insert("ems", toml::table{{"present", p.ems},
                                 {"version", ems_version},
                                 {"total_pages", p.ems_total_pages},
                                 {"free_pages", p.ems_free_pages}});
  root.insert("video", toml::table{{"adapter", p.adapter}, {"monitor", p.monitor}});
  toml::array com, lpt;
  for (auto v : p.com) com.push_back(v);
  for (auto v : p.lpt) lpt.push_back(v);
  root.insert("bios", toml::table{{"com", com},
                                  {"lpt", lpt},
                                  {"enhanced_keyboard", p.enhanced_keyboard},
                                  {"model", p.bios_model}});
  toml::array stacked;
  for (char c : p.stacker_drives) stacked.push_back(letter_text(c));
  root.insert("drivers", toml::table{{"ansi", p.ansi_driver},
                                     {"stacker", p.stacker},
                                     {"stacker_version", p.stacker_version},
                                     {"stacker_drives", stacked}});
  root.insert("windows", toml::table{{"al", p.windows_al}});
  toml::array resident;
  for (const auto& r : p.resident) {
    resident.push_back(
        toml::table{{"name", r.name}, {"signature", r.signature}, {"offset", r.offset}});
  }
  // Inserted even when empty: without the key, reading back would restore the default COMMAND
  // entry.
  root.insert("resident", resident);
  toml::array drives;
  for (const auto& d : p.drives) {
    toml::array media;
    for (const auto& m : d.media) media.push_back(m);
    // The folder is always written as `media`, never `path`, because the reader refuses both
    // together. Absolute paths and empty slots pass through resolve unchanged when read back.
    toml::table t{{"letter", letter_text(d.letter)},
                  {"kind", kind_name(d.kind)},
                  {"media", media},
                  {"current", static_cast<std::int64_t>(d.current)},
                  {"read_only", d.read_only},
                  {"write_images", d.write_images},
                  {"cwd", d.cwd}};
    // TOML integers are signed, hence the cast; sizes read from a profile are held to
    // kDosMaxDiskBytes and fit easily. An unset override stays out, since a written 0 would read
    // back as a real size of zero.
    if (d.total_bytes) t.insert("size", static_cast<std::int64_t>(*d.total_bytes));
    if (d.free_bytes) t.insert("free", static_cast<std::int64_t>(*d.free_bytes));
    drives.push_back(t);
  }
  root.insert("drive", drives);
  if (!p.card_state.empty()) root.insert("card", toml::table{{"state", p.card_state}});
  if (!p.port_trace.empty()) root.insert("trace", toml::table{{"ports", p.port_trace}});
  toml::table faults;
  toml::array full, reads, ready;
  for (const auto& f : p.disk_full) {
    full.push_back(toml::table{{"drive", letter_text(f.drive)},
                               {"after", static_cast<std::int64_t>(f.after_bytes)},
                               {"times", f.times}});
  }
  for (const auto& f : p.read_errors) {
    reads.push_back(toml::table{{"drive", letter_text(f.drive)},
                                {"path", f.path},
                                {"offset", static_cast<std::int64_t>(f.offset)},
                                {"code", f.code},
                                {"times", f.times}});
  }
  for (const auto& f : p.not_ready) {
    ready.push_back(toml::table{{"drive", letter_text(f.drive)}, {"calls", f.calls}});
  }
  faults.insert("disk_full", full);
  faults.insert("read_error", reads);
  faults.insert("not_ready", ready);
  // Left out when unset, because the reader arms the fault for the table's presence alone.
  if (p.kill) faults.insert("kill", toml::table{{"after", p.kill->after}});
  root.insert("fault", faults);
  std::ostringstream os;
  os << root << "\n";
  return os.str();
}

namespace {

// Splits "c=games" into 'C' and "games". Requiring '=' at index 1 also guarantees that value[0]
// exists and substr(2) is in range; "A=" leaves `rest` empty, and "C:=games" is refused.
char option_letter(const std::string& value, std::string& rest) {
  const auto eq = value.find('=');
  if (eq != 1 || !std::isalpha(static_cast<unsigned char>(value[0]))) {
    throw ProfileError{"'" + value + "': expected a drive letter, '=' and a folder"};
  }
  rest = value.substr(2);
  return static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
}

// Keeps empty items, since they are empty floppy slots. getline yields nothing after a trailing
// comma, so "a," needs the extra item to become "a" and ""; an empty text likewise becomes one
// empty item. "a,,b" gives three without help.
std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream is(s);
  while (std::getline(is, item, ',')) out.push_back(item);
  if (!s.empty() && s.back() == ',') out.emplace_back();
  if (s.empty()) out.emplace_back();
  return out;
}

// Relative folders from an option start at the current folder, unlike those in a profile, which
// start at its file. An empty item stays empty, so a slot without a disk is not turned into that
// folder.
std::string absolute(const std::string& dir) {
  return dir.empty() ? dir : fs::absolute(dir).lexically_normal().string();
}

}  // namespace

// The first item is the folder and the rest are flags in any order: "d=games,remote,ro" gives
// drive D, remote and read-only. As commas separate items, a folder name cannot contain one. If
// two kinds are given, the last wins.
DriveSpec parse_drive_option(const std::string& value) {
  std::string rest;
  DriveSpec d;
  d.letter = option_letter(value, rest);
  auto items = split_commas(rest);
  if (items.empty() || items[0].empty()) {
    throw ProfileError{"'" + value + "': the folder of the drive is missing"};
  }
  d.media = {absolute(items[0])};
  for (std::size_t i = 1; i < items.size(); ++i) {
    bool ok = false;
    // Handled apart from the kinds because it combines with them; `continue` keeps it from
    // reaching parse_kind, which would reject it.
    if (items[i] == "ro") {
      d.read_only = true;
      continue;
    }
    d.kind = parse_kind(items[i], ok);
    if (!ok) {
      throw ProfileError{"'" + value + "': unknown drive flag '" + items[i] +
                         "' (removable, remote, fixed or ro)"};
    }
  }
  return d;
}

// "A=,disk1.img,rw" gives two media, an empty slot and the image, with write-back on. `current`
// stays 0, so that drive starts without a disk.
DriveSpec parse_floppy_option(const std::string& value) {
  std::string rest;
  DriveSpec d;
  d.letter = option_letter(value, rest);
  d.kind = DriveKind::kRemovable;
  auto items = split_commas(rest);
  // A last item "rw": what DOS writes goes back into the images.
  if (items.size() > 1 && items.back() == "rw") {
    d.write_images = true;
    items.pop_back();
  }
  for (const auto& m : items) d.media.push_back(absolute(m));
  return d;
}

// A replacement keeps the old drive's place in the list, and a new letter goes to the end, so the
// first drive stays first. The whole spec is replaced, nothing is merged. Letters are compared
// exactly, so callers pass them in upper case, as the parsers here do.
void set_drive(Profile& profile, DriveSpec spec) {
  auto it = std::find_if(profile.drives.begin(), profile.drives.end(),
                         [&](const DriveSpec& d) { return d.letter == spec.letter; });
  if (it != profile.drives.end()) {
    *it = std::move(spec);
  } else {
    profile.drives.push_back(std::move(spec));
  }
}

}  // namespace vm

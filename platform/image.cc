#include "platform/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/mtools.h"

namespace image {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAttrName = "user.DOSATTRIB";
constexpr std::uint8_t kKeptAttrs = dos::kHidden | dos::kSystem | dos::kArchive;

// --- The boot sector --------------------------------------------------------

std::uint32_t le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const std::uint8_t* p) {
  return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}
bool power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// --- What mtools lists ------------------------------------------------------

// The tools speak UTF-8 (mtools.h); DOS names on the host are the bytes of
// code page 437. A character the code page lacks becomes '?', which no DOS
// name holds.
std::string to_dos_bytes(std::string_view utf8) {
  std::string out;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const auto u = cp437::next_utf8(utf8, pos);
    const auto b = u ? cp437::from_unicode(*u) : std::nullopt;
    out += (u && *u < 0x80) ? static_cast<char>(*u) : b ? static_cast<char>(*b) : '?';
  }
  return out;
}

std::string to_tool_text(std::string_view dos_bytes) {
  std::string out;
  for (char c : dos_bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      out += c;
    } else {
      cp437::append_utf8(out, cp437::to_unicode(b));
    }
  }
  return out;
}

// A path of the disk as the tools take it.
std::string on_disk(const std::string& path) { return "::/" + to_tool_text(path); }

// One entry of the disk, named by its short (8.3) names.
struct Listed {
  std::string path;  // "SUB/FILE.TXT"
  bool dir = false;
  std::uint32_t size = 0;
  std::time_t time = 0;   // to the minute, as mdir gives it
  std::string long_name;  // upper case, "" when it has none
};

struct Listing {
  std::string label;
  std::vector<Listed> entries;  // a folder before what it holds
  // The names mtools prints (long names where an entry has one), upper
  // case and from the root ("/SUB/LONG NAME.TXT"), to the short path.
  std::map<std::string, std::string> short_of;
  std::optional<std::uint64_t> free_bytes;
};

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

std::time_t listed_time(const std::string& date, const std::string& time) {
  std::tm tm{};
  if (std::sscanf(date.c_str(), "%d-%d-%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday) != 3 ||
      std::sscanf(time.c_str(), "%d:%d", &tm.tm_hour, &tm.tm_min) != 2) {
    return 0;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// An entry line of mdir (in code page bytes): the short name in columns
// 0-7, its extension in 9-11, then "<DIR>" or the size, the date, the time
// and the long name.
void parse_entry(const std::string& line, const std::string& dir_key, const std::string& dir_short,
                 Listing& out) {
  if (line.size() < 13 || line[0] == ' ' || line[8] != ' ' || line[12] != ' ') return;
  const std::string name = rtrim(line.substr(0, 8)), ext = rtrim(line.substr(9, 3));
  if (name == "." || name == "..") return;
  std::istringstream rest(line.substr(13));
  std::string what, date, time;
  if (!(rest >> what >> date >> time)) return;
  std::string long_name;
  std::getline(rest, long_name);
  long_name = rtrim(long_name.substr(std::min(long_name.find_first_not_of(' '), long_name.size())));
  const std::string shown = name + (ext.empty() ? "" : "." + ext);
  Listed e;
  const std::string short_name = dos::upper(shown);
  if (!dos::is_dos_name(short_name)) return;  // DOS could not name it either
  e.path = dir_short.empty() ? short_name : dir_short + "/" + short_name;
  e.dir = what == "<DIR>";
  if (!e.dir) {
    if (what.find_first_not_of("0123456789") != std::string::npos) return;
    e.size = static_cast<std::uint32_t>(std::strtoul(what.c_str(), nullptr, 10));
  }
  e.time = listed_time(date, time);
  e.long_name = dos::upper(long_name);
  out.short_of[dir_key + "/" + dos::upper(long_name.empty() ? shown : long_name)] = e.path;
  out.entries.push_back(e);
}

// mdir -/ -a: the label, then a section per folder ("Directory for ::/SUB").
Listing parse_mdir(const std::string& text) {
  Listing out;
  std::istringstream in(text);
  std::string line, dir_key, dir_short;
  bool known_dir = false;
  while (std::getline(in, line)) {
    line = rtrim(to_dos_bytes(line));
    if (line.starts_with(" Volume in drive ") || line.starts_with(" Volume label is ")) {
      const auto is = line.find(" is ");
      if (is != std::string::npos && line.find("has no label") == std::string::npos) {
        out.label = rtrim(line.substr(is + 4));
      }
    } else if (line.starts_with("Directory for ::")) {
      dir_key = dos::upper(line.substr(16));
      while (!dir_key.empty() && dir_key.back() == '/') dir_key.pop_back();
      known_dir = dir_key.empty() || out.short_of.contains(dir_key);
      dir_short = dir_key.empty() ? "" : out.short_of[dir_key];
    } else if (line.ends_with("bytes free")) {
      std::string digits;
      for (char c : line) {
        if (c >= '0' && c <= '9') digits += c;
      }
      if (!digits.empty()) out.free_bytes = std::strtoull(digits.c_str(), nullptr, 10);
    } else if (known_dir) {
      parse_entry(line, dir_key, dir_short, out);
    }
  }
  return out;
}

// mattrib -/: "  A  SHR     ::/SUB/FILE.TXT", the flags in columns 2, 5, 6, 7.
std::map<std::string, std::uint8_t> parse_mattrib(const std::string& text, const Listing& l) {
  std::map<std::string, std::uint8_t> attrs;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = rtrim(to_dos_bytes(line));
    const auto at = line.find("::");
    if (line.size() < 8 || at == std::string::npos) continue;
    std::string key = dos::upper(line.substr(at + 2));
    while (!key.empty() && key.back() == '/') key.pop_back();
    auto it = l.short_of.find(key);
    if (it == l.short_of.end()) continue;
    std::uint8_t a = 0;
    if (line[2] == 'A') a |= dos::kArchive;
    if (line[5] == 'S') a |= dos::kSystem;
    if (line[6] == 'H') a |= dos::kHidden;
    if (line[7] == 'R') a |= dos::kReadOnly;
    attrs[it->second] = a;
  }
  return attrs;
}

// What the tools say of an image may quote its names, whatever bytes they
// hold: a control character is shown as "?", never sent to the terminal.
std::string with_name(const std::string& path, const std::string& what) {
  std::string shown = what;
  std::replace_if(
      shown.begin(), shown.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
  return "'" + path + "': " + shown;
}

// mdir and mattrib find nothing on an empty disk and say so.
bool empty_disk(const mtools::Output& o) {
  return o.status == 1 && o.out.find("::/") == o.out.rfind("::/") &&
         o.err.find("not found") != std::string::npos;
}

// Lists an image whose boot sector was found sound.
std::string list_image(const std::string& path, Listing& l) {
  const mtools::Output o = mtools::run({"mdir", "-/", "-a", "-i", path, "::/"});
  if (o.ok()) {
    l = parse_mdir(o.out);
    return "";
  }
  if (empty_disk(o) && o.out.empty()) {
    // No listing, so no label in it either.
    const mtools::Output label = mtools::run({"mlabel", "-s", "-i", path, "::"});
    if (label.ok()) {
      l = parse_mdir(label.out);
      return "";
    }
  }
  return with_name(path, "not a readable FAT disk image (" + o.reason() + ")");
}

// What fsck.fat -n finds wrong with the file system, in a line: the lines
// it prints between its banner and its summary. "" when it finds nothing.
std::string fsck_damage(const std::string& path) {
  const mtools::Output o = mtools::run({"fsck.fat", "-n", "-c", "437", path});
  if (o.ok()) return "";
  if (o.status < 0 || o.status > 1) return "cannot be checked (" + o.reason() + ")";
  constexpr std::size_t kMaxLines = 4;
  std::istringstream in(o.out + o.err);
  std::string line, said;
  std::size_t lines = 0;
  while (std::getline(in, line) && lines < kMaxLines) {
    line = rtrim(line);
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos || line.starts_with("fsck.fat ") ||
        line.starts_with("Leaving filesystem unchanged") || line.starts_with(path + ":")) {
      continue;
    }
    said += (said.empty() ? "" : "; ") + line.substr(first);
    ++lines;
  }
  return "damaged: " + (said.empty() ? o.reason() : said) + " (fsck.fat -n)";
}

// The sizes the files claim, against the disk's own: a chain shared by
// many entries would make one small image unpack into far more.
std::string claimed_size(const Listing& l, const Geometry& g) {
  std::uint64_t claimed = 0;
  for (const Listed& e : l.entries) claimed += e.size;
  if (claimed <= g.bytes()) return "";
  return "damaged: its files claim " + std::to_string(claimed) + " bytes, more than the " +
         std::to_string(g.bytes()) + " of the disk";
}

// --- Host attributes of unpacked files ---------------------------------------

std::uint8_t host_attr(const fs::path& p, const struct stat& st) {
  char buf[32] = {};
  std::uint8_t a = 0;
  const ssize_t n = ::lgetxattr(p.c_str(), kAttrName, buf, sizeof buf - 1);
  if (n > 0) a = static_cast<std::uint8_t>(std::strtoul(buf, nullptr, 0) & kKeptAttrs);
  if (!S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0) a |= dos::kReadOnly;
  return a;
}

void set_host_attr(const fs::path& p, std::uint8_t attr, bool dir) {
  if (attr & kKeptAttrs) {
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "0x%x", attr & kKeptAttrs);
    ::lsetxattr(p.c_str(), kAttrName, buf, static_cast<std::size_t>(n), 0);
  }
  if (!dir && (attr & dos::kReadOnly)) ::chmod(p.c_str(), 0444);
}

void set_mtime(const fs::path& p, std::time_t t) {
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// --- Private folders and copies ------------------------------------------------

constexpr std::string_view kFolderPrefix = "diskset-image-", kKeptPrefix = "diskset-kept-";
constexpr std::string_view kCopyMark = ".diskset-";

// The number after `prefix` in `name` ("diskset-image-1234-XXXXXX"), or 0.
pid_t pid_after(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  pid_t pid = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    pid = pid * 10 + (c - '0');
    if (pid > 1 << 24) return 0;
  }
  return pid;
}

// Left by a run that has ended (killed before it could clean up), and ours?
bool left_behind(const fs::path& p, pid_t pid) {
  struct stat st {};
  return pid > 0 && pid != ::getpid() && ::lstat(p.c_str(), &st) == 0 && st.st_uid == ::getuid() &&
         ::kill(pid, 0) != 0 && errno == ESRCH;
}

void remove_tree(const fs::path& folder) {
  std::error_code ec;
  // Read-only files and folders must be writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(folder, ec);
}

fs::path temp_folder() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

// A new private folder, named for this process; folders that runs killed
// before they could remove theirs go first.
std::string make_folder() {
  const fs::path tmp = temp_folder();
  std::error_code ec;
  for (auto it = fs::directory_iterator(tmp, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (left_behind(it->path(), pid_after(it->path().filename().string(), kFolderPrefix))) {
      remove_tree(it->path());
    }
  }
  std::string tmpl =
      (tmp / (std::string(kFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return "";
  return tmpl;
}

// Copies the files of the listing out of the image, one mcopy per folder,
// each named by its short name, then gives them their names as DOS bytes.
std::string unpack(const std::string& image, const Listing& l, const fs::path& folder) {
  std::map<std::string, std::vector<std::string>> by_dir;
  std::error_code ec;
  for (const Listed& e : l.entries) {
    if (e.dir) {
      fs::create_directory(folder / e.path, ec);
    } else {
      by_dir[fs::path(e.path).parent_path().string()].push_back(e.path);
    }
  }
  for (const auto& [dir, files] : by_dir) {
    std::vector<std::string> argv = {"mcopy", "-n", "-m", "-i", image};
    for (const auto& f : files) argv.push_back(on_disk(f));
    argv.push_back((folder / dir).string() + "/");
    const mtools::Output o = mtools::run(argv);
    if (!o.ok()) return with_name(image, "cannot be read (" + o.reason() + ")");
    for (const auto& f : files) {
      const fs::path as_dos = folder / f;
      const fs::path as_tool = as_dos.parent_path() / to_tool_text(as_dos.filename().string());
      if (as_tool != as_dos) fs::rename(as_tool, as_dos, ec);
    }
  }
  // mcopy gives what it can of a file whose clusters are missing.
  for (const Listed& e : l.entries) {
    if (e.dir) continue;
    const auto size = fs::file_size(folder / e.path, ec);
    if (ec || size != e.size) {
      return with_name(image, "damaged: " + to_tool_text(e.path) + " should hold " +
                                  std::to_string(e.size) + " bytes, the disk gives " +
                                  (ec ? "none" : std::to_string(size)));
    }
  }
  return "";
}

// A copy of the image beside it, for the changes to go into, named for
// this process; copies that killed runs left go first. "" when it cannot
// be made.
std::string copy_beside(const fs::path& image, std::string& why) {
  const fs::path dir = image.parent_path();
  const std::string mark = "." + image.filename().string() + std::string(kCopyMark);
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (left_behind(it->path(), pid_after(name, mark))) fs::remove(it->path(), ec);
  }
  const fs::path copy = dir / (mark + std::to_string(::getpid()));
  fs::remove(copy, ec);
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return "";
  }
  if (!fs::copy_file(image, copy, fs::copy_options::overwrite_existing, ec)) {
    why = "no copy could be made beside it: " + ec.message();
    fs::remove(copy, ec);
    return "";
  }
  ::chmod(copy.c_str(), st.st_mode & 07777);
  return copy.string();
}

// Makes the copy's bytes and the rename that puts it in place last.
bool replace_with(const std::string& copy, const fs::path& image, std::string& why) {
  const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || ::rename(copy.c_str(), image.c_str()) != 0) {
    why = std::strerror(errno);
    std::error_code ec;
    fs::remove(copy, ec);
    return false;
  }
  const int dir = ::open(image.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// Runs one mtools step of a write-back; "" or what failed.
std::string step(const std::vector<std::string>& argv, const std::string& path) {
  const mtools::Output o = mtools::run(argv);
  return o.ok() ? "" : to_tool_text(path) + ": " + argv[0] + ": " + o.reason();
}

std::vector<std::string> attr_command(const std::string& image, std::uint8_t a,
                                      const std::string& path) {
  auto flag = [a](std::uint8_t bit, const char* name) {
    return std::string(a & bit ? "+" : "-") + name;
  };
  return {"mattrib",
          flag(dos::kArchive, "a"),
          flag(dos::kSystem, "s"),
          flag(dos::kHidden, "h"),
          flag(dos::kReadOnly, "r"),
          "-i",
          image,
          on_disk(path)};
}

bool below(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

bool is_image(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

std::string read_geometry(const std::string& path, Geometry& g) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot be read";
  std::array<std::uint8_t, 512> boot{};
  if (!in.read(reinterpret_cast<char*>(boot.data()), boot.size())) {
    return "too short for a disk image";
  }
  const std::uint32_t bps = le16(&boot[11]), spc = boot[13], reserved = le16(&boot[14]),
                      fats = boot[16], root_entries = le16(&boot[17]),
                      fat_sectors = le16(&boot[22]);
  std::uint64_t total = le16(&boot[19]);
  if (total == 0) total = le32(&boot[32]);
  if (bps < 512 || bps > 4096 || !power_of_two(bps) || !power_of_two(spc) || reserved == 0 ||
      fats == 0 || fats > 2 || fat_sectors == 0 || total == 0) {
    return "not a FAT disk image (no boot sector)";
  }
  const std::uint64_t root_sectors = (root_entries * 32ull + bps - 1) / bps;
  const std::uint64_t meta =
      reserved + fats * static_cast<std::uint64_t>(fat_sectors) + root_sectors;
  if (meta >= total) return "not a FAT disk image (no room for data)";
  const std::uint64_t clusters = (total - meta) / spc;
  constexpr std::uint64_t kMaxFat12Clusters = 4084;
  if (total * bps < kSmallestFloppy || total * bps > kLargestFloppy ||
      clusters > kMaxFat12Clusters) {
    return "not a floppy image: a FAT file system of " + std::to_string(total * bps) +
           " bytes and " + std::to_string(clusters) +
           " clusters (floppies hold 160K to 2.88M, FAT12)";
  }
  std::error_code ec;
  const std::uint64_t have = fs::file_size(path, ec);
  if (ec) return "cannot be read";
  if (have < total * bps) {
    return "truncated: " + std::to_string(have) + " of " + std::to_string(total * bps) + " bytes";
  }
  g.bytes_per_sector = bps;
  g.sectors_per_cluster = spc;
  g.total_sectors = total;
  g.clusters = static_cast<std::uint32_t>(clusters);
  return "";
}

namespace {

// The whole check, giving the listing of an image that passes.
std::string check_image(const std::string& path, Geometry& g, Listing& l) {
  if (std::string why = read_geometry(path, g); !why.empty()) return with_name(path, why);
  if (std::string why = fsck_damage(path); !why.empty()) return with_name(path, why);
  if (std::string why = list_image(path, l); !why.empty()) return why;
  if (std::string why = claimed_size(l, g); !why.empty()) return with_name(path, why);
  return "";
}

}  // namespace

std::string check(const std::string& path) {
  Geometry g;
  Listing l;
  return check_image(path, g, l);
}

std::unique_ptr<Mount> Mount::open(const std::string& path, std::string& error) {
  std::unique_ptr<Mount> m(new Mount);
  m->image_ = path;
  Listing l;
  if (error = check_image(path, m->geometry_, l); !error.empty()) return nullptr;
  const mtools::Output attrs = mtools::run({"mattrib", "-/", "-i", path, "::/"});
  if (!attrs.ok() && !empty_disk(attrs)) {
    error = with_name(path, "cannot be read (" + attrs.reason() + ")");
    return nullptr;
  }
  m->folder_ = make_folder();
  if (m->folder_.empty()) {
    error = with_name(path, "no temporary folder to unpack it into");
    return nullptr;
  }
  if (error = unpack(path, l, m->folder_); !error.empty()) return nullptr;
  const auto attr = parse_mattrib(attrs.out, l);
  // Folders last and deepest first: making their contents changed their dates.
  for (auto it = l.entries.rbegin(); it != l.entries.rend(); ++it) {
    const fs::path p = fs::path(m->folder_) / it->path;
    const auto a = attr.find(it->path);
    if (a != attr.end()) set_host_attr(p, a->second, it->dir);
    if (it->dir && it->time != 0) set_mtime(p, it->time);
    m->on_disk_[it->path] = {it->dir, a != attr.end() ? a->second : std::uint8_t{0}, it->long_name};
  }
  m->label_ = l.label;
  m->used_at_mount_ = m->used_clusters(m->scan());
  const std::uint32_t cb = m->geometry_.cluster_bytes();
  m->free_at_mount_ = l.free_bytes
                          ? static_cast<std::uint32_t>(*l.free_bytes / cb)
                          : static_cast<std::uint32_t>(
                                m->geometry_.clusters -
                                std::min<std::uint64_t>(m->used_at_mount_, m->geometry_.clusters));
  return m;
}

Mount::~Mount() {
  if (!folder_.empty() && !keep_) remove_tree(folder_);
}

void Mount::keep() {
  if (keep_) return;
  keep_ = true;
  const fs::path from(folder_);
  const std::string name = from.filename().string();
  const fs::path to =
      from.parent_path() / (std::string(kKeptPrefix) + name.substr(kFolderPrefix.size()));
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) folder_ = to.string();
}

Mount::Snapshot Mount::scan() const {
  Snapshot s;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    State e;
    e.dir = S_ISDIR(st.st_mode);
    e.size = e.dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.attr = host_attr(it->path(), st);
    s[fs::relative(it->path(), folder_, ec).generic_string()] = e;
  }
  return s;
}

// Clusters the files and folders take: a folder one at least, a file
// its size rounded up.
std::uint64_t Mount::used_clusters(const Snapshot& s) const {
  const std::uint64_t cb = geometry_.cluster_bytes();
  std::map<std::string, std::uint64_t> entries_in;
  std::uint64_t used = 0;
  for (const auto& [path, e] : s) {
    if (!e.dir) used += (e.size + cb - 1) / cb;
    ++entries_in[fs::path(path).parent_path().generic_string()];
  }
  for (const auto& [path, e] : s) {
    if (e.dir) used += std::max<std::uint64_t>(1, ((entries_in[path] + 2) * 32 + cb - 1) / cb);
  }
  return used;
}

std::uint32_t Mount::free_clusters() const {
  const std::uint64_t used = used_clusters(scan());
  if (used <= used_at_mount_) return free_at_mount_;
  return static_cast<std::uint32_t>(free_at_mount_ -
                                    std::min<std::uint64_t>(used - used_at_mount_, free_at_mount_));
}

std::size_t Mount::room_for(std::uint64_t size, std::uint64_t pos, std::size_t count) const {
  const std::uint64_t cb = geometry_.cluster_bytes();
  const std::uint64_t limit = ((size + cb - 1) / cb + free_clusters()) * cb;
  if (pos >= limit) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, limit - pos));
}

// mtools finds a name among long names too: another entry of the folder
// whose long name is this short name would be the one overwritten or
// removed. Gives why the path cannot be reached by its short name, or "".
std::string Mount::clash(const std::string& path) const {
  const std::string dir = parent_of(path);
  const std::string name = path.substr(dir.empty() ? 0 : dir.size() + 1);
  for (const auto& [other, e] : on_disk_) {
    if (other != path && !e.long_name.empty() && e.long_name == name && parent_of(other) == dir) {
      return to_tool_text(path) + ": not written: " + to_tool_text(other) +
             " on the disk has it as its long name";
    }
  }
  return "";
}

// Applies the changes to the image copy: what went first (the contents of
// a folder before the folder), then what came or changed (a folder before
// its contents). Gives what could not be written.
std::vector<std::string> Mount::apply_changes(const std::string& copy, const Snapshot& now) {
  std::vector<std::string> failed;
  auto run = [&](const std::vector<std::string>& argv, const std::string& path) {
    std::string e = clash(path);
    if (e.empty()) e = step(argv, path);
    if (!e.empty()) failed.push_back(e);
    return e.empty();
  };
  // A folder that is new (made, or renamed to) brings everything in it.
  std::set<std::string> touched = changes_;
  for (const auto& path : changes_) {
    auto n = now.find(path);
    auto o = on_disk_.find(path);
    if (n == now.end() || !n->second.dir || (o != on_disk_.end() && o->second.dir)) continue;
    for (auto it = now.upper_bound(path); it != now.end() && below(it->first, path); ++it) {
      touched.insert(it->first);
    }
  }
  // A folder that went (removed, or renamed away) takes everything in it.
  std::set<std::string> gone;
  for (const auto& path : touched) {
    auto n = now.find(path);
    auto o = on_disk_.find(path);
    if (o == on_disk_.end() || (n != now.end() && n->second.dir == o->second.dir)) continue;
    gone.insert(path);
    for (auto it = on_disk_.upper_bound(path); it != on_disk_.end() && below(it->first, path);
         ++it) {
      gone.insert(it->first);
    }
  }
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
    const OnDisk old = on_disk_[*it];
    if ((old.attr & dos::kReadOnly) && !run(attr_command(copy, 0, *it), *it)) continue;
    if (run({old.dir ? "mrd" : "mdel", "-i", copy, on_disk(*it)}, *it)) on_disk_.erase(*it);
  }
  for (const auto& path : touched) {
    auto n = now.find(path);
    if (n == now.end() || (parent_of(path) != "" && !on_disk_.contains(parent_of(path)))) {
      continue;  // gone, or its folder could not be made
    }
    const State& cur = n->second;
    auto o = on_disk_.find(path);
    const bool is_new = o == on_disk_.end();
    if (cur.dir) {
      if (is_new && !run({"mmd", "-i", copy, on_disk(path)}, path)) continue;
    } else {
      if (!is_new && (o->second.attr & dos::kReadOnly) && !run(attr_command(copy, 0, path), path)) {
        continue;
      }
      const std::string host = (fs::path(folder_) / path).string();
      if (!run({"mcopy", "-o", "-m", "-i", copy, host, on_disk(path)}, path)) continue;
    }
    OnDisk& entry = on_disk_[path];
    entry.dir = cur.dir;
    if ((!cur.dir || cur.attr != entry.attr) && run(attr_command(copy, cur.attr, path), path)) {
      entry.attr = cur.attr;
    }
  }
  return failed;
}

std::string Mount::write_back() {
  if (changes_.empty()) return "";
  std::error_code ec;
  const fs::path target = fs::canonical(image_, ec);
  std::string why;
  const std::string copy = ec ? "" : copy_beside(target, why);
  if (copy.empty()) return "cannot be written: " + (ec ? ec.message() : why);
  const std::vector<std::string> failed = apply_changes(copy, scan());
  if (!replace_with(copy, target, why)) return "the copy could not take its place: " + why;
  changes_.clear();
  std::string out;
  for (const auto& f : failed) out += (out.empty() ? "" : "\n") + f;
  return out;
}

}  // namespace image

#include "platform/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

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

// One entry of the disk, named by its short (8.3) names.
struct Listed {
  std::string path;  // "SUB/FILE.TXT"
  bool dir = false;
  std::uint32_t size = 0;
  std::time_t time = 0;  // to the minute, as mdir gives it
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

// An entry line of mdir: the short name in columns 0-7, its extension in
// 9-11, then "<DIR>" or the size, the date, the time and the long name.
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
    line = rtrim(line);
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
    line = rtrim(line);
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

std::string with_name(const std::string& path, const std::string& what) {
  return "'" + path + "': " + what;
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

std::string make_folder() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string tmpl = (tmp / "diskset-image-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return "";
  return tmpl;
}

// Copies the files of the listing out of the image, one mcopy per folder,
// each named by its short name.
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
    for (const auto& f : files) argv.push_back("::/" + f);
    argv.push_back((folder / dir).string() + "/");
    const mtools::Output o = mtools::run(argv);
    if (!o.ok()) return with_name(image, "cannot be read (" + o.reason() + ")");
  }
  // mcopy gives what it can of a file whose clusters are missing.
  for (const Listed& e : l.entries) {
    if (e.dir) continue;
    const auto size = fs::file_size(folder / e.path, ec);
    if (ec || size != e.size) {
      return with_name(image, "damaged: " + e.path + " should hold " + std::to_string(e.size) +
                                  " bytes, the disk gives " + (ec ? "none" : std::to_string(size)));
    }
  }
  return "";
}

// Runs one mtools step of a write-back; "" or what failed.
std::string step(const std::vector<std::string>& argv) {
  const mtools::Output o = mtools::run(argv);
  return o.ok() ? "" : argv[0] + " " + argv.back() + ": " + o.reason();
}

std::vector<std::string> attr_command(const std::string& image, std::uint8_t a,
                                      const std::string& dos_path) {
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
          dos_path};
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
  std::error_code ec;
  const std::uint64_t have = fs::file_size(path, ec);
  if (ec) return "cannot be read";
  if (have < total * bps) {
    return "truncated: " + std::to_string(have) + " of " + std::to_string(total * bps) + " bytes";
  }
  g.bytes_per_sector = bps;
  g.sectors_per_cluster = spc;
  g.total_sectors = total;
  g.clusters = static_cast<std::uint32_t>((total - meta) / spc);
  return "";
}

std::string check(const std::string& path) {
  Geometry g;
  if (std::string why = read_geometry(path, g); !why.empty()) return with_name(path, why);
  Listing l;
  return list_image(path, l);
}

std::unique_ptr<Mount> Mount::open(const std::string& path, std::string& error) {
  std::unique_ptr<Mount> m(new Mount);
  m->image_ = path;
  if (std::string why = read_geometry(path, m->geometry_); !why.empty()) {
    error = with_name(path, why);
    return nullptr;
  }
  Listing l;
  if (error = list_image(path, l); !error.empty()) return nullptr;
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
    if (auto a = attr.find(it->path); a != attr.end()) set_host_attr(p, a->second, it->dir);
    if (it->dir && it->time != 0) set_mtime(p, it->time);
  }
  m->label_ = l.label;
  m->snapshot_ = m->scan();
  m->used_at_mount_ = m->used_clusters(m->snapshot_);
  const std::uint32_t cb = m->geometry_.cluster_bytes();
  m->free_at_mount_ = l.free_bytes
                          ? static_cast<std::uint32_t>(*l.free_bytes / cb)
                          : static_cast<std::uint32_t>(
                                m->geometry_.clusters -
                                std::min<std::uint64_t>(m->used_at_mount_, m->geometry_.clusters));
  return m;
}

Mount::~Mount() {
  if (folder_.empty() || keep_) return;
  std::error_code ec;
  // Read-only files and folders must be writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(folder_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(folder_, ec);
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
    e.mtime_ns = e.dir ? 0 : st.st_mtim.tv_sec * 1'000'000'000ll + st.st_mtim.tv_nsec;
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

std::string Mount::write_back() {
  const Snapshot now = scan();
  const fs::path root(folder_);
  auto on_disk = [](const std::string& p) { return "::/" + p; };
  // What went, the contents of a folder before the folder.
  for (auto it = snapshot_.rbegin(); it != snapshot_.rend(); ++it) {
    const auto& [path, old] = *it;
    auto n = now.find(path);
    if (n != now.end() && n->second.dir == old.dir) continue;
    if (old.attr & dos::kReadOnly) {
      if (auto e = step(attr_command(image_, 0, on_disk(path))); !e.empty()) return e;
    }
    if (auto e = step({old.dir ? "mrd" : "mdel", "-i", image_, on_disk(path)}); !e.empty())
      return e;
  }
  // What came or changed, a folder before its contents.
  for (const auto& [path, cur] : now) {
    auto o = snapshot_.find(path);
    const bool is_new = o == snapshot_.end() || o->second.dir != cur.dir;
    bool copied = false;
    if (cur.dir && is_new) {
      if (auto e = step({"mmd", "-i", image_, on_disk(path)}); !e.empty()) return e;
    } else if (!cur.dir &&
               (is_new || o->second.size != cur.size || o->second.mtime_ns != cur.mtime_ns)) {
      if (!is_new && (o->second.attr & dos::kReadOnly)) {
        if (auto e = step(attr_command(image_, 0, on_disk(path))); !e.empty()) return e;
      }
      const std::string host = (root / path).string();
      if (auto e = step({"mcopy", "-o", "-m", "-i", image_, host, on_disk(path)}); !e.empty()) {
        return e;
      }
      copied = true;
    }
    const std::uint8_t before = is_new ? 0 : o->second.attr;
    if (copied || cur.attr != before) {
      if (auto e = step(attr_command(image_, cur.attr, on_disk(path))); !e.empty()) return e;
    }
  }
  snapshot_ = now;
  return "";
}

}  // namespace image

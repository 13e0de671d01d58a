/*
 * Turns a TOML manifest into a checked Manifest, or throws PackError at the first fault. Each
 * table first has its keys compared with a fixed list, then its strings and path lists are read,
 * and patterns are expanded against the file system straight away. The result therefore names
 * concrete files that existed during reading, but their contents are not opened. Text saying which
 * disk or library is being read is passed down so that messages can name the place.
 */
#include "pack/manifest.h"

#include <fnmatch.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>

namespace pack {
namespace {

namespace fs = std::filesystem;

// The cast matters because toupper is undefined for negative values, which a signed char gives for
// bytes from 80h up.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string required_string(const toml::table& t, const char* key, const std::string& where) {
  const auto v = t[key].value<std::string>();
  if (!v) throw PackError(where + ": \"" + key + "\" is missing or not a string");
  return *v;
}

// A line of DISK.ID and a quoted string of the script: no line breaks, no
// double quotes, and short enough for the installer's 255-character lines.
std::string identity_line(const toml::table& t, const char* key, const std::string& where) {
  std::string v = required_string(t, key, where);
  // Without the cast, bytes of accented letters would be negative where char is signed and count
  // as control characters. The length check below counts bytes, so such a letter in UTF-8 uses up
  // two or more of the 255.
  const bool bad_char = std::any_of(
      v.begin(), v.end(), [](char c) { return c == '"' || static_cast<unsigned char>(c) < 0x20; });
  if (v.empty() || v.size() > 255 || bad_char) {
    throw PackError(where + ": \"" + key +
                    "\" must be 1 to 255 characters, without double quotes or control characters");
  }
  return v;
}

// A misspelt key would otherwise leave files out without a word.
void known_keys(const toml::table& t, std::initializer_list<std::string_view> keys,
                const std::string& where) {
  for (const auto& [key, value] : t) {
    if (std::find(keys.begin(), keys.end(), key.str()) == keys.end()) {
      throw PackError(where + ": unknown key \"" + std::string(key.str()) + "\"");
    }
  }
}

// A file to read must be a file: a folder or a device is named as such.
void check_file(const fs::path& p, const std::string& shown) {
  std::error_code ec;
  // Follows symbolic links, so a link to a regular file passes. The error-code form makes a failed
  // lookup end in a PackError instead of a filesystem exception.
  const fs::file_status st = fs::status(p, ec);
  if (!fs::exists(st)) throw PackError("no such file: " + shown);
  if (fs::is_directory(st)) throw PackError(shown + " is a folder, not a file");
  if (!fs::is_regular_file(st)) throw PackError(shown + " is a device, not a file");
}

// The files a pattern names: a plain path, or a glob in its last part.
std::vector<Source> expand(const fs::path& base, const std::string& pattern) {
  // An absolute pattern replaces base altogether, as path's operator/ defines.
  const fs::path p = base / pattern;
  std::vector<Source> out;
  const std::string leaf = p.filename().string();
  // Wildcards count only in the last part; a star in a folder name is taken literally.
  if (leaf.find_first_of("*?[") == std::string::npos) {
    check_file(p, pattern);
    out.push_back({p, upper(leaf)});
    return out;
  }
  const fs::path dir = p.parent_path();
  std::error_code ec;
  // A missing folder is not reported separately; it leaves the list empty and ends in the no-match
  // error below.
  if (fs::is_directory(dir, ec)) {
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string n = e.path().filename().string();
      // Matching uses the name as it is on the host, before upper-casing, so case matters.
      // FNM_PERIOD keeps a plain star from picking up names that begin with a dot.
      if (e.is_regular_file(ec) && fnmatch(leaf.c_str(), n.c_str(), FNM_PERIOD) == 0) {
        out.push_back({e.path(), upper(n)});
      }
    }
  }
  if (out.empty()) throw PackError("no file matches: " + pattern);
  // Directory iteration has no defined order, so sorting keeps the layout from depending on the
  // host's file system.
  std::sort(out.begin(), out.end(),
            [](const Source& a, const Source& b) { return a.name < b.name; });
  return out;
}

// An absent key gives an empty list, not an error. Patterns keep their order in the manifest,
// sorted only within each one, and a file that two patterns match is listed twice.
std::vector<Source> sources(const toml::table& t, const char* key, const fs::path& base,
                            const std::string& where) {
  std::vector<Source> out;
  const toml::node* node = t.get(key);
  if (!node) return out;
  const toml::array* list = node->as_array();
  if (!list) throw PackError(where + ": \"" + key + "\" must be a list of paths");
  for (const toml::node& item : *list) {
    const auto s = item.value<std::string>();
    if (!s) throw PackError(where + ": \"" + key + "\" must be a list of paths");
    const auto found = expand(base, *s);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

}  // namespace

// The named formats have capacities that are whole numbers of clusters: for 1.44M, 1457664 is 2847
// clusters of 512 bytes. A plain byte count gets one-byte clusters and no limit on root entries.
DiskFormat parse_disk_size(const std::string& text) {
  const std::string t = upper(text);
  if (t == "360K") return {362496, 1024, 112};
  if (t == "720K") return {730112, 1024, 112};
  if (t == "1.2M") return {1213952, 512, 224};
  if (t == "1.44M") return {1457664, 512, 224};
  if (t == "2.88M") return {2931712, 1024, 240};
  if (!t.empty() &&
      std::all_of(t.begin(), t.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
      t.size() < 12) {
    const std::uint64_t n = std::stoull(t);
    if (n >= 1024) return {n, 1, 0};
  }
  throw PackError("disk_size \"" + text +
                  "\": give 360K, 720K, 1.2M, 1.44M, 2.88M or a number of bytes (at least 1024)");
}

Manifest read_manifest(const fs::path& file) {
  check_file(file, file.string());
  toml::table root;
  try {
    root = toml::parse_file(file.string());
  } catch (const toml::parse_error& e) {
    throw PackError(file.string() + ": " + std::string(e.description()) + " (line " +
                    std::to_string(e.source().begin.line) + ")");
  }
  // For a manifest given by bare name this is empty, and its paths are then relative to the
  // working directory.
  const fs::path base = file.parent_path();
  Manifest m;
  known_keys(root, {"name", "version", "disk_size", "disk"}, file.string());
  m.name = identity_line(root, "name", file.string());
  m.version = identity_line(root, "version", file.string());
  // The size may be a TOML integer or a string. The integer 1457664 passes through as text and is
  // a plain byte count, not the 1.44M format; a negative one fails the digit test.
  if (const auto n = root["disk_size"].value<std::int64_t>()) {
    m.format = parse_disk_size(std::to_string(*n));
  } else {
    m.format = parse_disk_size(required_string(root, "disk_size", file.string()));
  }
  const toml::array* disks = root["disk"].as_array();
  if (!disks || disks->empty()) throw PackError(file.string() + ": no [[disk]] given");
  for (std::size_t i = 0; i < disks->size(); ++i) {
    const toml::table* d = (*disks)[i].as_table();
    const std::string where = "disk " + std::to_string(i + 1);
    if (!d) throw PackError(where + ": not a table");
    known_keys(*d, {"label", "files", "compressed", "library"}, where);
    DiskSpec spec;
    spec.label = identity_line(*d, "label", where);
    spec.files = sources(*d, "files", base, where);
    spec.compressed = sources(*d, "compressed", base, where);
    if (const toml::array* libs = (*d)["library"].as_array()) {
      for (const toml::node& l : *libs) {
        const toml::table* lt = l.as_table();
        if (!lt) throw PackError(where + ": [[disk.library]] is not a table");
        known_keys(*lt, {"name", "members", "stored"}, where + " library");
        LibrarySpec lib;
        lib.name = upper(required_string(*lt, "name", where + " library"));
        // A name without a dot gets the extension: "setup" becomes SETUP.RED, while "data.lib"
        // becomes just DATA.LIB.
        if (lib.name.find('.') == std::string::npos) lib.name += ".RED";
        const std::string lwhere = where + " library " + lib.name;
        lib.members = sources(*lt, "members", base, lwhere);
        lib.stored = sources(*lt, "stored", base, lwhere);
        // Either list may be absent, so this is checked only once both are read. A pattern that
        // matches nothing has already thrown in expand.
        if (lib.members.empty() && lib.stored.empty()) {
          throw PackError(lwhere + ": the library has no members (give \"members\" or \"stored\")");
        }
        spec.libraries.push_back(std::move(lib));
      }
    }
    m.disks.push_back(std::move(spec));
  }
  return m;
}

}  // namespace pack

#include "install/transfer/whole.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <set>
#include <vector>

#include "install/core/exists.h"
#include "platform/dos.h"

namespace whole {

namespace {

constexpr std::string_view kPrefix = "~DS", kExtension = ".$$$";
constexpr int kDigits = 5;
// A DOS search reports hidden and system files only when their attributes are asked for.
constexpr std::uint8_t kAnyFile = dos::kReadOnly | dos::kHidden | dos::kSystem | dos::kArchive;

struct State {
  std::set<std::string> cleaned;  // directories, as DOS names them in full
  unsigned next = 0;              // the number the next temporary name tries
};

State& state() {
  static State s;
  return s;
}

std::string temp_name(unsigned n) {
  // The modulo keeps the number to five digits: 100007 gives ~DS00007.$$$.
  std::array<char, 16> digits{};
  std::snprintf(digits.data(), digits.size(), "%0*u", kDigits, n % 100000);
  return std::string(kPrefix) + digits.data() + std::string(kExtension);
}

// Removes what an interrupted run left in `dir`, once per run.
void clean(const std::string& dir) {
  // The full name is the key, so that different spellings of one directory are swept once; if DOS
  // cannot resolve it, the text as given serves.
  const auto full = dos::truename(dir.empty() ? "." : dir);
  const std::string key = full.ok() ? full.value : dir;
  if (!state().cleaned.insert(key).second) return;
  dos::FindData found;
  // Names are collected first, so that deleting does not disturb the running search.
  std::vector<std::string> left;
  for (int rc = dos::find_first(dir + "~DS?????.$$$", kAnyFile, found); rc == 0;
       rc = dos::find_next(found)) {
    // "?" accepts letters too: ~DSABCDE.$$$ is found here but must survive.
    if (is_temp_name(found.name)) left.push_back(found.name);
  }
  for (const std::string& name : left) {
    // DOS will not delete a read-only file, so its attributes are cleared first.
    dos::set_attr(dir + name, 0);
    dos::unlink(dir + name);
  }
}

}  // namespace

bool is_temp_name(std::string_view name) {
  if (name.size() != kPrefix.size() + kDigits + kExtension.size()) return false;
  if (dos::upper(name.substr(0, kPrefix.size())) != kPrefix) return false;
  if (name.substr(kPrefix.size() + kDigits) != kExtension) return false;
  for (const char c : name.substr(kPrefix.size(), kDigits)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string directory_of(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  if (slash != std::string_view::npos) return std::string(path.substr(0, slash + 1));
  // No backslash is added: "C:" means the drive's current directory, "C:\" its root.
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  return "";
}

int create_beside(std::string_view path, std::string& temp, int& error) {
  temp.clear();
  // The file it will replace must be one the run may write, as when it was
  // opened to be written over: a read-only file, or a name that is a link
  // leading out of the drive, is refused before anything is written. So is
  // a device's name (NUL, CON.TXT ...): no file may bear it, and nothing
  // could be renamed onto it.
  if (const auto target = dos::open(path, dos::kOpenReadWrite); target.ok()) {
    const bool device = dos::is_device(target.value);
    dos::close(target.value);
    if (device) {
      error = dos::kAccessDenied;
      return -1;
    }
  } else if (target.error != dos::kFileNotFound && target.error != dos::kPathNotFound) {
    error = target.error;
    return -1;
  }
  const std::string dir = directory_of(path);
  clean(dir);
  for (int tries = 0; tries < 100; ++tries) {
    temp = dir + temp_name(state().next++);
    const auto created = dos::create_new(temp);
    if (created.ok()) return created.value;
    error = created.error;
    if (error != dos::kFileExists) break;
  }
  temp.clear();
  return -1;
}

int put_in_place(const std::string& temp, const std::string& path) {
  return exists(path) ? dos::replace(temp, path) : dos::rename(temp, path);
}

bool room_for(std::string_view path, std::uint32_t bytes) {
  // DOS counts drives from 1 for A:, and 0 is the current drive.
  const int drive = path.size() >= 2 && path[1] == ':'
                        ? std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1
                        : 0;
  const auto free = dos::disk_free(drive);
  if (!free.ok()) return true;
  const std::uint64_t cluster =
      std::uint64_t{free.value.sectors_per_cluster} * free.value.bytes_per_sector;
  if (cluster == 0) return true;
  // Rounds up to whole clusters: with 2048-byte clusters, 2049 bytes need two.
  const std::uint64_t needed = (std::uint64_t{bytes} + cluster - 1) / cluster;
  return needed <= free.value.free_clusters;
}

bool copy_whole(const std::string& source, const std::string& dest) {
  const auto in = dos::open(source, dos::kOpenRead);
  if (!in.ok()) return false;
  std::string temp;
  int error = 0;
  const int out = create_beside(dest, temp, error);
  bool ok = out >= 0;
  std::array<std::uint8_t, 16384> block{};
  while (ok) {
    const auto got = dos::read(in.value, block);
    if (!got.ok()) ok = false;
    if (!ok || got.value == 0) break;
    const auto put = dos::write(out, std::span<const std::uint8_t>(block.data(), got.value));
    // DOS reports a full disk as a successful but short write, so the count is compared too.
    ok = put.ok() && put.value == got.value;
  }
  const auto when = dos::get_ftime(in.value);
  dos::close(in.value);
  if (out >= 0) {
    // The date is set after the last write, which would otherwise stamp the file anew.
    if (ok && when.ok()) ok = dos::set_ftime(out, when.value) == 0;
    // close stands first so that it runs even when the copy has already failed.
    ok = dos::close(out) == 0 && ok;
  }
  ok = ok && put_in_place(temp, dest) == 0;
  if (!ok && !temp.empty()) dos::unlink(temp);
  return ok;
}

Discard::~Discard() {
  if (!temp_.empty()) dos::unlink(temp_);
}

void reset() { state() = State{}; }

}  // namespace whole

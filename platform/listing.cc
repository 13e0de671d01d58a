#include "platform/listing.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/dos.h"

namespace dos {
namespace {

namespace fs = std::filesystem;

// Beyond this many folders, every listing is dropped and kept anew.
constexpr std::size_t kMaxListings = 256;
constexpr std::uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

void insert_name(Names& names, std::string host) {
  std::pair<std::string, std::string> e{upper(host), std::move(host)};
  const auto at = std::lower_bound(names.begin(), names.end(), e);
  if (at == names.end() || *at != e) names.insert(at, std::move(e));
}

void erase_name(Names& names, const std::string& host) {
  const std::pair<std::string, std::string> e{upper(host), host};
  const auto at = std::lower_bound(names.begin(), names.end(), e);
  if (at != names.end() && *at == e) names.erase(at);
}

}  // namespace

Names read_names(const fs::path& dir) {
  Names names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    if (is_dos_name(e->d_name)) names.emplace_back(upper(e->d_name), e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Listings::Listings() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

Listings::~Listings() {
  if (fd_ >= 0) ::close(fd_);
}

void Listings::clear() {
  for (const auto& [path, l] : by_path_) ::inotify_rm_watch(fd_, l.watch);
  by_path_.clear();
  paths_of_watch_.clear();
  drain();  // the removals' own events
}

void Listings::forget(int watch) {
  const auto [first, last] = paths_of_watch_.equal_range(watch);
  for (auto it = first; it != last; ++it) by_path_.erase(it->second);
  paths_of_watch_.erase(watch);
}

void Listings::apply(int watch, std::uint32_t mask, const std::string& name) {
  if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
    forget(watch);
    return;
  }
  if (!is_dos_name(name)) return;
  const auto [first, last] = paths_of_watch_.equal_range(watch);
  for (auto it = first; it != last; ++it) {
    Names& names = by_path_.at(it->second).names;
    if (mask & (IN_CREATE | IN_MOVED_TO)) insert_name(names, name);
    if (mask & (IN_DELETE | IN_MOVED_FROM)) erase_name(names, name);
  }
}

// Applies every change the kernel has reported since the last call. The
// events of a call that changes a folder are queued before it returns.
void Listings::drain() {
  alignas(inotify_event) std::array<char, 16384> buf;
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      inotify_event e;
      std::copy_n(buf.data() + at, sizeof e, reinterpret_cast<char*>(&e));
      const char* name = buf.data() + at + sizeof e;
      if (e.mask & IN_Q_OVERFLOW) {
        by_path_.clear();  // events were lost: nothing can be trusted
        paths_of_watch_.clear();
      } else {
        apply(e.wd, e.mask, e.len ? std::string(name) : std::string());
      }
      at += static_cast<ssize_t>(sizeof e + e.len);
    }
  }
}

const Names& Listings::of(const fs::path& dir) {
  if (fd_ < 0) return scratch_ = read_names(dir);
  drain();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return scratch_ = Names{};
  // The same path may now name another folder (one was renamed over it).
  const auto it = by_path_.find(dir.native());
  if (it != by_path_.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino) {
    return it->second.names;
  }
  if (it != by_path_.end()) forget(it->second.watch);
  // A folder is watched once it has been read a few times: ending an
  // instance with watches waits for the kernel (some 15 ms), which a run
  // that looks into a folder only a few times would spend for nothing.
  if (unwatched_reads_.size() >= 4 * kMaxListings) unwatched_reads_.clear();
  if (++unwatched_reads_[dir.native()] <= kReadsBeforeWatch) return scratch_ = read_names(dir);
  if (by_path_.size() >= kMaxListings) clear();
  const int watch = ::inotify_add_watch(fd_, dir.c_str(), kWatched);
  if (watch < 0) return scratch_ = read_names(dir);
  // Watched before it is read: a change made while reading is applied again
  // at the next call, which insert and erase take in their stride.
  Listing l{watch, st.st_dev, st.st_ino, read_names(dir)};
  paths_of_watch_.emplace(watch, dir.native());
  return (by_path_[dir.native()] = std::move(l)).names;
}

}  // namespace dos

// The DOS names in host folders, kept between DOS calls. A lookup of a name
// without regard to case, and find first, would otherwise read the whole
// folder on every call: an installation of N files into one folder read it
// N times over. A folder read a few times is kept, exact through inotify:
// every entry made, removed or moved in the folder, by this process or any
// other, is applied to it before it is used again. Until then, and without
// inotify, every call reads the folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dos {

// The entries of a folder that have valid DOS names: (the name in upper
// case, the host name), sorted.
using Names = std::vector<std::pair<std::string, std::string>>;

// Reads of a folder before its listing is kept and watched.
inline constexpr unsigned kReadsBeforeWatch = 8;

class Listings {
 public:
  Listings();
  ~Listings();
  Listings(const Listings&) = delete;
  Listings& operator=(const Listings&) = delete;

  // The names in the host folder `dir` as they are now.
  const Names& of(const std::filesystem::path& dir);
  // Forgets every listing.
  void clear();

 private:
  struct Listing {
    int watch = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    Names names;
  };
  void drain();
  void apply(int watch, std::uint32_t mask, const std::string& name);
  void forget(int watch);

  int fd_ = -1;  // the inotify instance, -1 when there is none
  std::unordered_map<std::string, Listing> by_path_;
  std::unordered_multimap<int, std::string> paths_of_watch_;
  std::unordered_map<std::string, unsigned> unwatched_reads_;  // by path
  Names scratch_;                                              // a listing read for one call only
};

// Reads the DOS names of a host folder.
Names read_names(const std::filesystem::path& dir);

}  // namespace dos

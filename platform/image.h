// Floppy images (FAT12 .img/.ima files) as media of a removable drive. An
// image is checked (its boot sector, fsck.fat -n, the sizes its files
// claim) and read through mtools into a private host folder when it goes
// into a drive; the drive layer then works on that folder and tells the
// mount each change DOS makes. For a writable drive those changes go back
// into a copy of the image that then takes the image's place. Not the
// drives themselves (machine.h, dos.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace image {

// What the boot sector tells of a FAT file system.
struct Geometry {
  std::uint32_t bytes_per_sector = 512;
  std::uint32_t sectors_per_cluster = 1;
  std::uint64_t total_sectors = 0;
  std::uint32_t clusters = 0;  // data clusters
  std::uint32_t cluster_bytes() const { return bytes_per_sector * sectors_per_cluster; }
  std::uint64_t bytes() const { return total_sectors * bytes_per_sector; }
};

// The file systems taken as floppies: FAT12, from 160K to 2.88M.
inline constexpr std::uint64_t kSmallestFloppy = 160 * 1024;
inline constexpr std::uint64_t kLargestFloppy = 2880 * 1024;

// Is this host path a file (so an image) rather than a folder?
bool is_image(const std::string& path);

// Reads and checks the boot sector of an image: a floppy's FAT file system
// whose sectors are all there. Gives "" or what is wrong (without the file
// name).
std::string read_geometry(const std::string& path, Geometry& g);

// Checks an image before a run: its boot sector, its file system as
// fsck.fat -n sees it, and its directory tree as mtools lists it. Gives ""
// when it can be used, else a message naming the file and the damage.
std::string check(const std::string& path);

// An image unpacked into a private folder, removed when the mount goes
// (unless it is kept because its changes could not be written back).
class Mount {
 public:
  // Checks and unpacks `path`. Null, with a message naming the file in
  // `error`, when the image cannot be read whole (damaged, truncated, not
  // a floppy's FAT, files that claim more than the disk holds).
  static std::unique_ptr<Mount> open(const std::string& path, std::string& error);
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  const std::string& image() const { return image_; }
  const std::string& folder() const { return folder_; }
  const std::string& label() const { return label_; }  // "" when the disk has none
  const Geometry& geometry() const { return geometry_; }

  // Free clusters as DOS now sees them: those free in the image, less what
  // the files and folders written since it was unpacked take.
  std::uint32_t free_clusters() const;
  // How many of `count` bytes written at `pos` of a file of `size` bytes
  // fit on the disk.
  std::size_t room_for(std::uint64_t size, std::uint64_t pos, std::size_t count) const;

  // DOS created, wrote, dated, removed, renamed or set the attributes of
  // the entry at `path` (below the folder, '/' between names).
  void changed(const std::string& path) { changes_.insert(path); }
  bool has_changes() const { return !changes_.empty(); }

  // Writes the changes DOS made since the image was unpacked (or last
  // written back) into a copy of the image, by short names, and renames
  // the copy over the image. A change that cannot be written is passed
  // over and the others are written; gives "" or what failed, one line
  // each. When the copy cannot take the image's place, the image stays as
  // it was.
  std::string write_back();
  // The folder stays on the host after the mount goes, under a name of
  // its own (folder() then gives it).
  void keep();

  // One entry of the folder as it is now.
  struct State {
    bool dir = false;
    std::uint64_t size = 0;
    std::uint8_t attr = 0;
  };
  using Snapshot = std::map<std::string, State>;  // path below the folder, '/'

  // One entry of the image as it was unpacked or last written back.
  struct OnDisk {
    bool dir = false;
    std::uint8_t attr = 0;
    std::string long_name;  // upper case; "" when the entry has none
  };

 private:
  Mount() = default;
  Snapshot scan() const;
  std::uint64_t used_clusters(const Snapshot& s) const;
  std::vector<std::string> apply_changes(const std::string& copy, const Snapshot& now);
  std::string clash(const std::string& path) const;

  std::string image_, folder_, label_;
  Geometry geometry_;
  std::uint32_t free_at_mount_ = 0;
  std::uint64_t used_at_mount_ = 0;
  std::map<std::string, OnDisk> on_disk_;  // short path below the root, '/'
  std::set<std::string> changes_;
  bool keep_ = false;
};

}  // namespace image

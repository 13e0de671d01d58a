// Floppy images (FAT12 .img/.ima files) as media of a removable drive. An
// image is read through mtools and unpacked into a private host folder when
// it goes into a drive; the drive layer then works on that folder. For a
// writable drive what DOS changed there is written back into the image when
// the medium comes out. Not the drives themselves (machine.h, dos.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace image {

// What the boot sector tells of a FAT file system.
struct Geometry {
  std::uint32_t bytes_per_sector = 512;
  std::uint32_t sectors_per_cluster = 1;
  std::uint64_t total_sectors = 0;
  std::uint32_t clusters = 0;  // data clusters
  std::uint32_t cluster_bytes() const { return bytes_per_sector * sectors_per_cluster; }
};

// Is this host path a file (so an image) rather than a folder?
bool is_image(const std::string& path);

// Reads and checks the boot sector of an image: a FAT file system whose
// sectors are all there. Gives "" or what is wrong (without the file name).
std::string read_geometry(const std::string& path, Geometry& g);

// Checks an image before a run: its boot sector and its directory tree, as
// mtools lists it. Gives "" when it can be used, else a message naming the
// file.
std::string check(const std::string& path);

// An image unpacked into a private folder, removed when the mount goes
// (unless it is kept because its changes could not be written back).
class Mount {
 public:
  // Unpacks `path`. Null, with a message naming the file in `error`, when
  // the image cannot be read whole (damaged, truncated, not FAT).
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

  // Writes what changed in the folder since it was unpacked (or last
  // written back) into the image: new and changed files with their dates,
  // removed files and folders, attributes. Gives "" or what failed.
  std::string write_back();
  // The folder stays on the host after the mount goes.
  void keep() { keep_ = true; }

  // One entry of the folder as it was at the last look.
  struct State {
    bool dir = false;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint8_t attr = 0;
    bool operator==(const State&) const = default;
  };
  using Snapshot = std::map<std::string, State>;  // path below the folder, '/'

 private:
  Mount() = default;
  Snapshot scan() const;
  std::uint64_t used_clusters(const Snapshot& s) const;

  std::string image_, folder_, label_;
  Geometry geometry_;
  std::uint32_t free_at_mount_ = 0;
  std::uint64_t used_at_mount_ = 0;
  Snapshot snapshot_;
  bool keep_ = false;
};

}  // namespace image

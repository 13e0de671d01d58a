// The disk-set manifest (TOML) that `diskpack build` reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace pack {

struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DiskFormat {
  std::uint64_t capacity = 0;  // bytes of the data area
  std::uint64_t cluster = 1;   // files take whole clusters
  std::size_t root_entries = 0;  // 0: no limit
};

// "360K", "720K", "1.2M", "1.44M", "2.88M", or a count of bytes; throws PackError.
DiskFormat parse_disk_size(const std::string& text);

struct Source {
  std::filesystem::path path;
  std::string name;  // on the disk: the source's name upper-cased
};

struct LibrarySpec {
  std::string name;
  std::vector<Source> members;  // compressed
  std::vector<Source> stored;
};

struct DiskSpec {
  std::string label;
  std::vector<Source> files;
  std::vector<Source> compressed;
  std::vector<LibrarySpec> libraries;
};

struct Manifest {
  std::string name;
  std::string version;
  DiskFormat format;
  std::vector<DiskSpec> disks;
};

// Reads the manifest; paths and globs are taken relative to its folder.
// Throws PackError with a message that names the fault.
Manifest read_manifest(const std::filesystem::path& file);

}  // namespace pack

// Total and free size of a drive from DOS's disk geometry, with a check that
// the geometry is plausible. Failures are shown in a window unless the
// caller has asked for silence around its own retry loop.
#pragma once

#include <cstdint>

// When non-zero, a failed query shows nothing and simply fails.
std::uint16_t& skip_info_error_message();

// Geometry of the last successful query (or the one assumed after the
// internal-error question was answered Y).
struct DiskGeometry {
  std::uint32_t sectors_per_cluster = 0, free_clusters = 0, total_clusters = 0;
  std::uint16_t bytes_per_sector = 0;
};
const DiskGeometry& disk_geometry();

// A drive given as an index 0..25 or as a letter in either case, as the
// upper-case letter.
char drive_letter(int drive);

// Drive as a letter (either case) or an index 0..25: bytes in all, or −1.
std::int32_t disk_size(int drive);
// Drive as a letter or an index: free bytes, or −1.
std::int32_t disk_free(int drive);

// Reads the drive's geometry: 0 when it was read and is plausible, else −1
// (after the access error or the internal-error question, unless silenced).
int read_disk_info(int drive);

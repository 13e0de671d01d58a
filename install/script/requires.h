// The drive table: what the installer knows of the 26 drives A to Z
// (existence, network and removable kinds, sizes, the bytes the plan puts
// on them). Filled at start-up by `observe_drives`.
#pragma once

#include <cstdint>

struct OutputDisk;
struct Project;
struct FileRecord;

// Bits of `drive_flags`.
inline constexpr std::uint8_t kDriveRemote = 1, kDriveExists = 2, kDriveTypeSettled = 4;

struct DriveEntry {
  std::int32_t size = -1;         // bytes; -1 no drive; 0 or less not measured yet
  // Sums of file sizes, wide enough never to wrap.
  std::uint64_t required = 0;     // bytes the plan puts on the drive
  std::int32_t free = -1;         // free bytes; -1 no drive
  std::uint64_t overwritten = 0;  // bytes of existing files the plan replaces
  std::int16_t removable = -1;    // 1 removable, 0 fixed, -1 not known
  std::uint8_t drive_flags = 0;
  OutputDisk* out_disks = nullptr;    // output disks of a removable output drive
  OutputDisk* current_out = nullptr;  // the output disk in use
};

// The entry of drive 0 (A) to 25 (Z); any other index is a fatal error.
DriveEntry& i_drive_table(int index);
// Fills the table: which drives exist, which are remote or removable.
void observe_drives();

// Adds the existing file a planned file will replace to the bytes counted
// as overwritten: on `drive` only (0 = A), or, with -1, on the drive its
// path names.
void check_file(Project& project, const FileRecord& file, int drive);
// Counts the overwritten bytes again over the whole plan, for one drive
// or (-1) for all.
void disk_avail(Project& project, int drive);
// `requires` (a C++ keyword, hence the name). Before the installation pass: every fixed output
// drive (or, with
// @Requires, the output drive) must have room for the plan; otherwise the
// shortage is shown and the run ends.
void check_requires(Project& project);
// The drive that lacks room, if any (the check of `check_requires` without its
// report): its index, or -1.
int short_drive(Project& project);

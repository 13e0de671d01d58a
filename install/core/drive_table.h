// The drive table: what the installer knows of the 26 drives A to Z
// (existence, network and removable kinds, sizes, the bytes the plan puts
// on them). Filled at start-up by `observe_drives`; the tokenizer, the
// script opener and the plan read it.
#pragma once

#include <cstdint>

struct OutputDisk;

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

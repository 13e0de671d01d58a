/*
 * Finds out which of the drives A to Z exist by selecting each in turn, and gives out their table
 * entries after a range check. Filling the table discards what it held, so it must come before the
 * plan adds its figures.
 */
#include "install/core/drive_table.h"

#include <array>

#include "install/core/ckremote.h"
#include "install/core/disksize.h"
#include "install/core/error.h"
#include "platform/dos.h"

namespace {

std::array<DriveEntry, 26>& drive_table() {
  static std::array<DriveEntry, 26> table;
  return table;
}

}  // namespace

DriveEntry& i_drive_table(int index) {
  if (index < 0 || index > 25) error("Reference to drive_table() out of range");
  return drive_table()[static_cast<std::size_t>(index)];
}

// Fixed drives are measured now; removable and network drives when the
// plan needs them (until then "not measured", 0).
void observe_drives() {
  const int current = dos::get_drive();
  for (int i = 0; i < 26; ++i) {
    DriveEntry& e = drive_table()[static_cast<std::size_t>(i)];
    e = DriveEntry{};
    dos::set_drive(i);
    // Selecting a missing drive leaves the current one unchanged, so reading it back shows whether
    // drive i exists. If not, the entry keeps its -1 defaults.
    if (dos::get_drive() == i) {
      e.drive_flags = kDriveExists;
      if (ckremote(i + 1) == 1) {
        e.drive_flags |= kDriveRemote;
        e.removable = -1;
      } else {
        e.removable = static_cast<std::int16_t>(ckremovable(i + 1));
      }
      e.size = e.removable == 0 ? disk_size(i) : 0;
      e.free = e.removable == 0 ? disk_free(i) : 0;
    }
  }
  dos::set_drive(current);
}

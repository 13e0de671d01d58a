#include "install/core/disksize.h"

#include <cctype>

#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "platform/bios.h"

namespace {

using console::error_w;
using console::wputs;
using console::yes_w;

struct DiskSizeState {
  std::uint16_t skip_info_error_message = 0;
  DiskGeometry geometry;
};

DiskSizeState& state() {
  static DiskSizeState s;
  return s;
}

// Largest values DOS gives that still make sense.
constexpr std::uint16_t kMaxSectorsPerCluster = 512, kMaxBytesPerSector = 10240;
constexpr DiskGeometry kAssumedGeometry = {1, 0x7FFFFFFF, 0x7FFFFFFF, 512};

// "Reading ... from drive X:" stays in the yes/no window when the query
// fails: it heads whatever question the caller asks next.
std::int32_t query(int drive, const char* what, int blank_lines, bool total) {
  const char letter = drive_letter(drive);
  console::wcls(yes_w);
  wputs(yes_w, "Reading %s from drive %c:", what, letter);
  for (int i = 0; i < blank_lines; ++i) wputs(yes_w, "%s", "");
  if (read_disk_info(letter) != 0) return -1;
  console::wcls(yes_w);
  const DiskGeometry& g = state().geometry;
  const std::uint32_t clusters = total ? g.total_clusters : g.free_clusters;
  return static_cast<std::int32_t>(clusters * g.sectors_per_cluster * g.bytes_per_sector);
}

// The question follows what the window holds already: the heading of
// disk_size or disk_free.
void ask_assume_adequate(const bios::Regs& r, char letter) {
  wputs(yes_w, "INTERNAL MS-DOS ERROR DETECTED");
  wputs(yes_w, "AX: %4.4X, BX: %4.4X, CX: %4.4X, DX: %4.4X", r.ax, r.bx, r.cx, r.dx);
  wputs(yes_w, "%s", "");
  wputs(yes_w, "Unable to determine the size of drive %c:", letter);
  wputs(yes_w, "%s", "");
  wputs(yes_w, "Would you like INSTALL to assume that there is");
  wputs(yes_w, "adequate free disk space on drive %c: and", letter);
  wputs(yes_w, "attempt to install files even though the disk");
  wputs(yes_w, "size could not be determined (Y/N)?");
  if (!console::put_yes(yes_w)) console::say_bye();
  state().geometry = kAssumedGeometry;
}

}  // namespace

std::uint16_t& skip_info_error_message() { return state().skip_info_error_message; }

const DiskGeometry& disk_geometry() { return state().geometry; }

char drive_letter(int drive) {
  if (drive < 'A') drive += 'A';
  return static_cast<char>(std::toupper(drive));
}

std::int32_t disk_size(int drive) { return query(drive, "total space", 1, true); }

std::int32_t disk_free(int drive) { return query(drive, "free space", 2, false); }

int read_disk_info(int drive) {
  const char letter = drive_letter(drive);
  const bool silent = state().skip_info_error_message != 0;
  bios::Regs r;
  r.set_ah(0x36);
  r.set_dl(static_cast<std::uint8_t>(letter - 'A' + 1));
  bios::int86(0x21, r);
  if (r.ax == 0xFFFF) {  // invalid drive
    if (!silent) {
      wputs(error_w, "Unable to access disk drive %c:", letter);
      console::put_error(error_w);
    }
    return -1;
  }
  // AX sectors per cluster, BX free clusters, CX bytes per sector, DX
  // total clusters.
  if (r.ax >= 1 && r.ax <= kMaxSectorsPerCluster && r.dx >= r.bx && r.cx <= kMaxBytesPerSector) {
    state().geometry = {r.ax, r.bx, r.dx, r.cx};
    return 0;
  }
  if (!silent) ask_assume_adequate(r, letter);
  return -1;
}

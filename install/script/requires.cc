/*
 * Decides whether the output drives can hold the plan, treating the space of existing files that
 * will be replaced as available. short_drive has disk_avail recount those bytes by passing the
 * planned files to check_file, then compares free plus overwritten bytes with the need;
 * check_requires turns a shortage into a fatal message. The counts live in the shared drive table
 * or, for a removable drive, in its current output disk. The walk labels carry over from one
 * check_file call to the next, so the plan must be walked in order, starting from cleared labels.
 */
#include "install/script/requires.h"

#include <array>
#include <string>

#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/bye.h"
#include "install/core/disksize.h"
#include "install/core/error.h"
#include "install/core/exists.h"
#include "install/core/var.h"
#include "install/script/outpath.h"
#include "install/script/plan.h"
#include "platform/dos.h"

namespace {

// Per drive, the label of the output disk a walk over the plan is at.
std::array<std::string, 26>& walk_labels() {
  static std::array<std::string, 26> labels;
  return labels;
}

bool requires_harddisk(Project& project) {
  return var(project, "REQUIRES_HARDDISK").integer_value != 0;
}

// Is the drive's free space, with what will be overwritten, below what
// the plan needs?
bool lacks_room(const DriveEntry& e, std::uint64_t needed) {
  // Signed on both sides, because `free` can be -1 and would become a huge amount if unsigned. An
  // exact fit is enough: 1000 free plus 500 overwritten satisfies a need of 1500.
  return static_cast<std::int64_t>(e.free) + static_cast<std::int64_t>(e.overwritten) <
         static_cast<std::int64_t>(needed);
}

[[noreturn]] void report_shortage(int drive, std::uint64_t needed) {
  const DriveEntry& e = i_drive_table(drive);
  const char letter = static_cast<char>('A' + drive);
  using console::error_w;
  console::wputs(error_w, "The disk in output drive %c: does not have enough space.", letter);
  console::wputs(error_w, "%s", "");
  console::wputs(error_w, "The minimum required free space is %lu bytes.",
                 static_cast<unsigned long>(needed));
  console::wputs(error_w, "Drive %c: has only %lu bytes currently free,", letter,
                 static_cast<unsigned long>(static_cast<std::uint32_t>(e.free)));
  console::wputs(error_w, "plus %lu bytes of files that will be overwritten.",
                 static_cast<unsigned long>(e.overwritten));
  console::wputs(error_w, "%s", "");
  console::wputs(error_w, "You should either free up some disk space, or");
  console::wputs(error_w, "only install part of this product.");
  console::put_fatal(error_w);
  bye();
}

}  // namespace

void check_file(Project& project, const FileRecord& file, int drive) {
  const std::string path = output_path(project, file);
  // Done before the returns below, so that a file skipped there still moves the walk on to its
  // disk. An empty label leaves the last one standing.
  if (drive >= 0 && !file.out_label.empty()) {
    walk_labels()[static_cast<std::size_t>(drive)] = file.out_label;
  }
  if (path.size() < 2 || path[1] != ':') return;
  const int on = drive_index(path[0]);
  if (drive >= 0 && on != drive) return;
  if (drive < 0) drive = on;
  const std::int32_t size = findsize(path);
  if (size < 0) return;
  DriveEntry& e = i_drive_table(drive);
  if (e.removable != 0 && !requires_harddisk(project)) {
    // Only the disk in use can be looked at, so a size counts only while the walk is at that
    // disk's label.
    if (e.current_out != nullptr &&
        walk_labels()[static_cast<std::size_t>(drive)] == e.current_out->text) {
      e.current_out->overwritten += static_cast<std::uint32_t>(size);
    }
    return;
  }
  e.overwritten += static_cast<std::uint32_t>(size);
}

void disk_avail(Project& project, int drive) {
  for (auto& label : walk_labels()) label.clear();
  if (drive < 0) {
    for (int d = 0; d < 26; ++d) i_drive_table(d).overwritten = 0;
  } else {
    DriveEntry& e = i_drive_table(drive);
    // Clears the counter check_file will add to, under the same condition; otherwise a second call
    // would count the files twice.
    if (e.removable == 0 || requires_harddisk(project)) {
      e.overwritten = 0;
    } else if (e.current_out != nullptr) {
      e.current_out->overwritten = 0;
    }
  }
  for (const DiskRecord* disk = project.disks; disk != nullptr; disk = disk->next) {
    for (const FileRecord* f = disk->files; f != nullptr; f = f->next) {
      // A library is checked through its members, not by its own record.
      if (f->kind() != kKindLibrary) {
        check_file(project, *f, drive);
        continue;
      }
      for (const FileRecord* m = f->members; m != nullptr; m = m->next) {
        check_file(project, *m, drive);
      }
    }
  }
}

int short_drive(Project& project) {
  if (project.required != 0) {
    const int out = drive_index(static_cast<char>(project.outdrive->byte_value));
    disk_avail(project, out);
    DriveEntry& e = i_drive_table(out);
    // A positive figure already in the table is kept; the branch for several drives measures
    // afresh.
    if (e.free <= 0) e.free = disk_free(out);
    return lacks_room(e, project.required) ? out : -1;
  }
  disk_avail(project, -1);
  for (int d = 0; d < 26; ++d) {
    DriveEntry& e = i_drive_table(d);
    if ((e.drive_flags & kDriveExists) == 0 || e.required == 0) continue;
    e.free = disk_free(d);
    if (e.removable != 0 && !requires_harddisk(project)) continue;
    if (lacks_room(e, e.required)) return d;
  }
  return -1;
}

void check_requires(Project& project) {
  const int drive = short_drive(project);
  if (drive < 0) return;
  // Must choose the need the way short_drive did, or the message would show a figure that was not
  // tested.
  report_shortage(drive, project.required != 0 ? project.required : i_drive_table(drive).required);
}

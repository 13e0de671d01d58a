/*
 * Opens one install output at a time and remembers it until it is finished, so a run that stops
 * halfway can be undone. smart_open_out settles the path and the disk first, then continues,
 * appends to or creates the file, and records path, temporary name and handle in one shared
 * record. Callers write through the returned handle, then call output_complete, which renames the
 * temporary file; abandon_output deletes it or cuts it back instead. Missing directories are made
 * only after a first attempt to create the file has failed.
 */
#include "install/transfer/s_openou.h"

#include <cctype>
#include <string>
#include <vector>

#include "install/console/dosprob.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/bye.h"
#include "install/core/error.h"
#include "install/core/exists.h"
#include "install/core/util.h"
#include "install/core/var.h"
#include "install/script/outpath.h"
#include "install/script/plan.h"
#include "install/script/requires.h"
#include "install/transfer/copy.h"
#include "install/transfer/newdisk.h"
#include "install/transfer/s_copy.h"
#include "install/transfer/s_read.h"
#include "install/transfer/whole.h"
#include "platform/dos.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace {

constexpr std::size_t kMkpathBuffer = 200;  // the path, with its terminator
constexpr std::size_t kMaxLevels = 15;

// Takes an index, 0 for A:. The current drive is read back after the change because that is the
// only test of whether it took effect.
void select_drive(int drive) {
  if (dos::get_drive() == drive) return;
  dos::set_drive(drive);
  if (dos::get_drive() == drive) return;
  using console::error_w;
  if (const auto text = console::dosprob()) console::wputs(error_w, "%s", text->c_str());
  console::wputs(error_w, "Unable to change to drive: %c:", 'A' + drive);
  console::put_fatal(error_w);
  bye();
}

// Empty pieces are dropped, so leading, trailing and doubled backslashes add no level: "\A\B"
// gives "A" and "B", and "\" gives an empty list.
std::vector<std::string> levels_of(std::string_view dir) {
  std::vector<std::string> levels;
  std::size_t start = 0;
  while (start <= dir.size()) {
    std::size_t end = dir.find('\\', start);
    if (end == std::string_view::npos) end = dir.size();
    if (end > start) levels.emplace_back(dir.substr(start, end - start));
    start = end + 1;
  }
  return levels;
}

}  // namespace

void mkpath(Project& project, int drive, std::string_view dir) {
  // Letter codes start at 65, well above any index: 'c' becomes 'C' - 'A' = 2.
  if (drive > 26) drive = std::toupper(drive) - 'A';
  select_drive(drive);
  std::string work(dir);
  // Stripped before the length test, so a trailing backslash does not count towards the limit of
  // 199 characters.
  if (!work.empty() && work.back() == '\\') work.pop_back();
  const std::vector<std::string> levels = levels_of(work);
  // A path the work buffer cannot hold is refused rather than cut short.
  if (work.size() >= kMkpathBuffer || levels.size() > kMaxLevels) {
    error("Unable to make new directory\nDirectory: %s", work.c_str());
  }
  // The levels are relative names, so the walk has to start at the root of the drive just
  // selected.
  dos::chdir("\\");
  for (const std::string& level : levels) {
    // Entering a level doubles as the test that it exists, and puts the next chdir or mkdir inside
    // it.
    if (dos::chdir(level) == 0) continue;
    display_copy_progress(project, "Making: %s", level.c_str());
    if (dos::mkdir(level) != 0) {
      error("Unable to make new directory\nDirectory: %s", level.c_str());
    }
    if (dos::chdir(level) != 0) {
      error("Unable to change to new directory\nDirectory: %s", level.c_str());
    }
  }
}

namespace {

// The output file being written: under `temp` until it is complete, when
// it takes the name `path`. An append the drive has no room to copy is
// written in place (`temp` is `path`), and cut back to `keep` bytes should
// the run end.
struct Tracked {
  std::string path, temp;
  int handle = -1;
  std::int64_t keep = -1;  // in place: the old length; -1: remove it
  bool active = false;
};

Tracked& tracked() {
  static Tracked t;
  return t;
}

// Overwrites the previous record without closing or deleting anything, so the earlier output must
// already be completed or abandoned.
void track_output(const std::string& path, const std::string& temp, int handle,
                  std::int64_t keep) {
  tracked() = Tracked{path, temp, handle, keep, true};
}

char out_letter(Project& project, const FileRecord& record) {
  if (record.flags & kFileOwnDrive) return static_cast<char>(std::toupper(record.out_name[0]));
  return static_cast<char>(project.outdrive->byte_value);
}

// The letter must be upper case, as it becomes a table index: 'C' gives 2. A true result means no
// output disk is asked for.
bool fixed_output(Project& project, char letter) {
  return i_drive_table(letter - 'A').removable == 0 ||
         var(project, "REQUIRES_HARDDISK").integer_value != 0;
}

void skipping(Project& project, FileRecord& record, const std::string& path) {
  display_copy_progress(project, "Skipping: %s", path.c_str());
  record.flags |= kFileSkip;
}

// An existing file that is to be replaced: may it be?
bool may_replace(Project& project, FileRecord& record, const std::string& path) {
  using console::yes_w;
  if (record.overwrite == kAskOverwriteToken) {
    console::wputs(yes_w, "The file \"%s\" already exists", path.c_str());
    console::wputs(yes_w, "and is about to be overwritten.");
    console::wputs(yes_w, "%s", "");
    console::wputs(yes_w, "Overwrite (Y/N)?");
    if (console::put_yes(yes_w) == 0) {
      result::file_kept({path, "answered-no"});
      skipping(project, record, path);
      return false;
    }
    return true;
  }
  if (record.overwrite == kNoOverwriteToken) {
    result::file_kept({path, "no-overwrite"});
    skipping(project, record, path);
    return false;
  }
  // Any other rule value ends up here and replaces the file without a question.
  display_copy_progress(project, "Writing: %s", path.c_str());
  return true;
}

// A file continued from an earlier flush or disk: the file being written
// for it, opened at its end.
int reopen_at_end(const std::string& path) {
  const Tracked& t = tracked();
  // The bytes written so far are under the temporary name while the file is tracked; `path` may
  // not exist yet or may still be the old file.
  const std::string& file = t.active && t.path == path ? t.temp : path;
  if (!exists(file)) error("Unable to reopen output file: \"%s\"", path.c_str());
  const int handle = rt::open(file, rt::kOWrOnly | rt::kOAppend | rt::kOBinary);
  if (handle < 0) error("Unable to reopen output file: \"%s\"", path.c_str());
  smart_seek(handle, 0, 2, path);
  // The record must hold the handle now open, since completing or abandoning the output closes the
  // one stored here.
  tracked().handle = handle;
  return handle;
}

// The first bytes of an appended record: the old file is copied to a new
// file that takes the appended bytes, unless the drive has no room for
// both; then they go to the end of the old file itself.
int open_append(Project& project, const FileRecord& record, const std::string& path) {
  const std::int32_t old_size = exists(path) ? findsize(path) : -1;
  if (old_size < 0) error("Unable to reopen output file: \"%s\"", path.c_str());
  display_copy_progress(project, "Appending: %s", path.c_str());
  // Both files exist during the copy, so the old bytes count again: 3000 old and 2000 new need
  // room for 5000. If creating the temporary file fails, the in-place way below is used as well.
  if (whole::room_for(path, static_cast<std::uint32_t>(old_size) + record.size)) {
    std::string temp;
    int dos_error = 0;
    const int out = whole::create_beside(path, temp, dos_error);
    if (out >= 0) {
      // Tracked before the copy starts, so that a run ending during the copy removes the partial
      // file and leaves the old one untouched.
      track_output(path, temp, out, -1);
      const int in = smart_open(path, rt::kORdOnly | rt::kOBinary, rt::kSIRead);
      s_copy_handles(in, out);
      smart_close(in, path);
      return out;
    }
  }
  const int handle = rt::open(path, rt::kOWrOnly | rt::kOAppend | rt::kOBinary);
  if (handle < 0) error("Unable to reopen output file: \"%s\"", path.c_str());
  // The seek to the end returns the old length, which becomes `keep`. Equal path and temp mark the
  // append as in place.
  track_output(path, path, handle, smart_seek(handle, 0, 2, path));
  return handle;
}

// Both texts are formats that receive the path; one without %s ignores it. `second` may be null.
void retry_open(const char* first, const char* second, const std::string& path) {
  using console::retry_w;
  if (const auto text = console::dosprob()) console::wputs(retry_w, "%s", text->c_str());
  console::wputs(retry_w, first, path.c_str());
  if (second != nullptr) console::wputs(retry_w, second, path.c_str());
  console::put_retry(retry_w);
}

// Creates the new file beside `path`: its handle, its name in `temp`.
int create_output(Project& project, const std::string& path, std::string& temp) {
  int dos_error = 0;
  for (;;) {
    const int handle = whole::create_beside(path, temp, dos_error);
    if (handle >= 0) return handle;
    std::uint16_t flags = 0;
    const auto text = console::dosprob(&flags);
    if (text && (flags & 1) != 0) {
      console::wputs(console::retry_w, "Unable to open file: %s", path.c_str());
      console::wputs(console::retry_w, "%s", text->c_str());
      console::put_retry(console::retry_w);
      continue;
    }
    break;
  }
  std::string drive, dir;
  parse_file(path, &drive, &dir, nullptr, nullptr);
  if (dir.empty()) error("Unable to open output file: \"%s\"", path.c_str());
  // Changes the current drive and directory as a side effect. Without a drive in the path, the
  // current drive's index is passed instead of a letter.
  mkpath(project, drive.empty() ? dos::get_drive() : drive[0], dir);
  for (;;) {
    const int handle = whole::create_beside(path, temp, dos_error);
    if (handle >= 0) return handle;
    retry_open("Unable to open output file", "Filename: %s", path);
  }
}

}  // namespace

int smart_open_out(Project& project, FileRecord& record) {
  const std::string path = output_path(project, record);
  // The right disk must be in the drive before the checks below look for existing files on it.
  if (!fixed_output(project, out_letter(project, record))) new_out_disk(project, record);
  // Tested before the append flag: a continued append must not copy the old file a second time.
  if (record.bytes_written > 0) return reopen_at_end(path);
  if (record.flags & kFileAppend) return open_append(project, record, path);
  if (exists(path)) {
    if (!may_replace(project, record, path)) return -1;
    // Without room for the old file and the new one, the old one goes first.
    if (!whole::room_for(path, record.size)) dos::unlink(path);
  } else {
    display_copy_progress(project, "Writing: %s", path.c_str());
  }
  std::string temp;
  const int handle = create_output(project, path, temp);
  track_output(path, temp, handle, -1);
  return handle;
}

// A negative value means no handle is open; code that closes the file itself has to say so here,
// or it would be closed again later.
void track_handle(int handle) { tracked().handle = handle; }

std::string output_file(const std::string& path) {
  const Tracked& t = tracked();
  return t.active && t.path == path ? t.temp : path;
}

// Compares without regard to case, unlike output_file, because the name may come from DOS, as in
// the disk-full report of smart_write.
std::string output_name(const std::string& file) {
  const Tracked& t = tracked();
  return t.active && dos::upper(t.temp) == dos::upper(file) ? t.path : file;
}

void output_complete() {
  const Tracked t = tracked();
  if (t.active && t.temp != t.path) {
    if (t.handle >= 0) dos::close(t.handle);
    // Cleared at once, so that if the user aborts at the rename prompt, abandon_output deletes the
    // file without closing the handle twice.
    tracked().handle = -1;
    while (whole::put_in_place(t.temp, t.path) != 0) {
      using console::retry_w;
      if (const auto text = console::dosprob()) console::wputs(retry_w, "%s", text->c_str());
      console::wputs(retry_w, "Unable to rename %s to %s", t.temp.c_str(), t.path.c_str());
      console::put_retry(retry_w);
    }
  }
  // Cleared last: until the rename succeeds the temporary file stays tracked and can still be
  // removed. An append in place needs no rename and its handle is not closed here.
  tracked() = Tracked{};
}

void abandon_output() {
  Tracked t = tracked();
  // Emptied first, so a second call finds nothing to do. The plain DOS calls below ask no
  // questions, which matters as OutputGuard calls this while an exception is unwinding.
  tracked() = Tracked{};
  if (!t.active) return;
  if (t.handle >= 0) dos::close(t.handle);
  if (t.temp != t.path || t.keep < 0) {
    dos::unlink(t.temp);
    return;
  }
  const auto opened = dos::open(t.path, dos::kOpenWrite);
  if (!opened.ok()) return;
  // With an old length of 3000 and 500 bytes added, seeking to 3000 and writing nothing shortens
  // the file from 3500 to 3000. If the seek fails, the write is left out, as it would cut at the
  // wrong place.
  if (dos::seek(opened.value, static_cast<std::int32_t>(t.keep), 0).ok()) {
    dos::write(opened.value, {});  // cuts the file here
  }
  dos::close(opened.value);
}

#include "install/transfer/copy.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/error.h"
#include "install/core/hooks.h"
#include "install/core/var.h"
#include "install/script/immediate.h"
#include "install/script/plan.h"
#include "install/script/requires.h"
#include "install/transfer/calc_crc.h"
#include "install/transfer/flushram.h"
#include "install/transfer/s_openin.h"
#include "install/transfer/s_openou.h"
#include "install/transfer/s_read.h"
#include "platform/dos.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace {

constexpr std::size_t kProgressText = 255;
constexpr std::size_t kColonColumn = 14;     // counted from 0
constexpr std::uint32_t kReadChunk = 61440;  // 0xF000
constexpr std::size_t kReadReserve = 10;

struct CopyState {
  std::string last_label;  // output disk the staged files belong to
  int in_handle = -1;
};

CopyState& state() {
  static CopyState s;
  return s;
}

char out_drive(Project& project, const FileRecord& r) {
  if (r.flags & kFileOwnDrive) return static_cast<char>(std::toupper(r.out_name[0]));
  return static_cast<char>(project.outdrive->byte_value);
}

// Staged files belong to one output disk: a file for another one first
// has everything staged written to the disk in the drive.
void check_out_label(Project& project, const FileRecord& r) {
  const char drive = out_drive(project, r);
  if (i_drive_table(drive - 'A').removable == 0 ||
      var(project, "REQUIRES_HARDDISK").integer_value != 0 || r.out_label.empty()) {
    return;
  }
  CopyState& s = state();
  if (!staged_files().empty() && upper(r.out_label) != upper(s.last_label)) {
    usr_5();
    flush_ram(project);
    empty_staging();
    s.last_label = r.out_label;
  } else if (s.last_label.empty()) {
    s.last_label = r.out_label;
  }
}

FileRecord& stage(const FileRecord& record) {
  auto& staged = staged_files();
  if (staged.empty()) staging().avail = staging().base;
  staged.push_back(record);
  staged.back().next = nullptr;
  staged.back().members = nullptr;
  return staged.back();
}

std::size_t area_free() { return staging().max_ram - staging().avail; }

bool nearly_full() {
  const Staging& st = staging();
  return area_free() < (st.max_ram - st.base) / 10;
}

// Writes out the area; keeps the record being read when it is not done.
void flush_area(Project& project) {
  flush_ram(project);
  keep_unfinished_record();
}

// Reads the record's stored bytes into the area, flushing it when it is
// nearly full.
void read_stored(Project& project, int handle, const std::string& input) {
  bool verifying = false;
  for (;;) {
    // A flush that finished the file has emptied the list.
    if (staged_files().empty()) return;
    FileRecord& r = staged_files().back();
    if (r.bytes_read >= r.stored_size) return;
    ask_abort_on_esc(project);
    const std::uint32_t rest = r.stored_size - r.bytes_read;
    // The area is set up at start-up; without room in it nothing can be read.
    if (area_free() <= kReadReserve) error("Internal error in flushram");
    std::uint32_t n = std::min(kReadChunk, rest);
    if (area_free() < rest) n = std::min<std::uint32_t>(n, area_free() - kReadReserve);
    const std::span<std::uint8_t> into = staging().iobuf.subspan(staging().avail, n);
    const int got = smart_read(handle, into, 1);
    if (got != static_cast<int>(n)) error("Unexpected end of input file: %s", input.c_str());
    if (((r.flags & kFileCrcKnown) || (project.flags & kVerifyFlag)) && !verifying) {
      display_copy_progress(project, "Verifying: %s", r.name.c_str());
      verifying = true;
    }
    staging().avail += n;
    r.data_offset += n;
    r.bytes_read += n;
    if (nearly_full()) flush_area(project);
  }
}

// Flush at the end of a list: this is its last record, or only a library
// without members follows it.
bool ends_list(const FileRecord& plan) {
  const FileRecord* next = plan.next;
  if (next == nullptr) return true;
  return next->kind() == kKindLibrary && next->members == nullptr && next->next == nullptr;
}

}  // namespace

void display_copy_progress(Project& project, const char* format, ...) {
  if (project.flags & kTerseFlag) return;
  std::string text(kProgressText + 1, '\0');
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(std::min(static_cast<std::size_t>(std::max(n, 0)), kProgressText));
  // Lines up the colons of successive lines in one column.
  const std::size_t colon = text.substr(0, kColonColumn).find(':');
  if (colon != std::string::npos) text.insert(0, kColonColumn - colon, ' ');
  text += '\n';
  console::sputs(text);
}

void reset_copy() { state() = CopyState{}; }

void copy_use_handle(int handle) { state().in_handle = handle; }

void ask_abort_on_esc(Project&) {
  if (!console::key_waiting()) return;
  int key = console::sgetch();
  if (key == 0) {
    console::sgetch();
    key = -1;
  }
  if (key != 27) return;
  console::wputs(console::yes_w, "Abort the installation (Y/N)?");
  if (console::put_yes(console::yes_w) != 0) console::say_bye();
}

int copy_file(Project* project_ptr, const DiskRecord* disk, FileRecord* plan, int library_handle) {
  CopyState& s = state();
  if (project_ptr == nullptr || plan == nullptr) {
    s.in_handle = -1;
    return -1;
  }
  Project& project = *project_ptr;
  check_out_label(project, *plan);
  stage(*plan);
  const bool immediate = immediate_mode();
  const std::uint8_t kind = plan->kind();
  if (!(immediate && kind == kKindLibrary)) usr_3();
  if (!immediate && kind == kKindLibrary && plan->members == nullptr) return s.in_handle;
  int handle = library_handle;
  if (!(immediate && kind == kKindMember)) {
    handle = smart_open_in(project, disk, *plan, s.in_handle);
    // The scan fills the plan's member list; the staged copy has no use for it.
    staged_files().back() = *plan;
    staged_files().back().next = nullptr;
    staged_files().back().members = nullptr;
  }
  s.in_handle = handle;
  if (kind == kKindLibrary) {
    if (!immediate) return s.in_handle;
    smart_close(handle, plan->name);
    s.in_handle = -1;
    return -1;
  }
  const std::string input =
      std::string(1, static_cast<char>(project.indrive->byte_value)) + ":\\" + plan->name;
  ++file_number();
  FileRecord& r = staged_files().back();
  r.bytes_read = r.bytes_written = 0;
  if (r.stored_size > 0) r.ram_data = staging().iobuf.data() + staging().avail;
  if (kind == kKindMember) {
    display_copy_progress(project, "Reading: Library File --> %s", r.name.c_str());
  } else {
    display_copy_progress(project, "Reading: %s", input.c_str());
  }
  read_stored(project, handle, input);
  if (kind != kKindMember || (!immediate && plan->next == nullptr)) {
    smart_close(handle, input);
    s.in_handle = -1;
  }
  if (ends_list(*plan) || nearly_full()) flush_area(project);
  return s.in_handle;
}

int crc_ok(Project& project, FileRecord& record, int handle, bool output_side,
           const std::string& name) {
  const std::int32_t at = smart_seek(handle, 0, 1, name);
  if (record.stored_size == 0) return 0;
  const std::uint32_t length = output_side ? record.size : record.stored_size;
  const std::uint16_t crc = transfer::calc_crc(handle, static_cast<std::int32_t>(length));
  const bool known = (record.flags & kFileCrcKnown) != 0;
  if (!known && record.kind() != kKindMember && !(record.flags & kFileCompressed)) {
    record.crc = record.stored_crc = crc;
  }
  smart_seek(handle, at, 0, name);
  // Every file whose CRC is known is compared: a library member's header
  // holds it, a decompressed file's too, a plain file's comes from @CRC.
  bool damaged = false;
  if (output_side) {
    damaged = (known || (record.flags & kFileCompressed)) && crc != record.crc;
  } else {
    const bool stored = (record.flags & kFileCompressed) || record.kind() == kKindMember;
    damaged = crc != (stored ? record.stored_crc : record.crc);
  }
  if (!damaged) return 0;
  using console::yes_w;
  console::wputs(yes_w, "File damage has been detected.  You may either skip this file and");
  console::wputs(yes_w, "attempt to install the remaining files or abort the installation.");
  console::wputs(yes_w, "%s", "");
  console::wputs(yes_w, "Do you wish to skip this file (Y/N)?");
  if (console::put_yes(yes_w) == 0) {
    // Ending the run here is ending it on a damaged file: a failure.
    result::end(result::Ending::kError, "File damage has been detected: " + name);
    console::say_bye();
  }
  record.flags |= kFileSkip;
  result::file_kept({name, "damaged"});
  display_copy_progress(project, "Skipping: %s", record.name.c_str());
  return 1;
}

void verify_output(Project& project, FileRecord& record, const std::string& path) {
  if (!(project.flags & kVerifyFlag)) {
    output_complete();
    return;
  }
  const int handle = smart_open(output_file(path), rt::kORdOnly | rt::kOBinary, rt::kSIRead);
  track_handle(handle);
  // The record's bytes are the last ones of the file (an append's too).
  const std::int32_t length = smart_seek(handle, 0, 2, path);
  const std::int64_t from = std::max<std::int64_t>(0, std::int64_t{length} - record.size);
  smart_seek(handle, static_cast<std::int32_t>(from), 0, path);
  display_copy_progress(project, "Verifying: %s", path.c_str());
  if (crc_ok(project, record, handle, true, path) != 0) {
    abandon_output();  // a damaged file is not left under its name
    return;
  }
  smart_close(handle, path);
  track_handle(-1);
  output_complete();
}

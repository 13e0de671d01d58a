#include "install/transfer/flushram.h"

#include <algorithm>

#include "install/console/dosprob.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/emem.h"
#include "install/core/error.h"
#include "install/core/hooks.h"
#include "install/core/var.h"
#include "install/script/outpath.h"
#include "install/script/plan.h"
#include "install/transfer/copy.h"
#include "install/transfer/s_openin.h"
#include "install/transfer/s_openou.h"
#include "install/transfer/s_read.h"
#include "install/transfer/time.h"
#include "platform/runtime.h"

namespace {

constexpr std::size_t kWriteChunk = 30720;  // 0x7800

struct FlushState {
  std::vector<FileRecord> staged;
  // The output left open between flushes; -1 when there is none.
  int out_handle = -1;
};

FlushState& state() {
  static FlushState s;
  return s;
}

char drive_of(const std::string& path) { return path.empty() ? 'C' : path[0]; }

void write_pending(Project& project, FileRecord& r, const std::string& path) {
  // Unsigned, so bytes_written must not pass bytes_read. With 70000 bytes pending the writes are
  // 30720, 30720 and 8560, and Escape is looked for before the first two.
  std::uint32_t pending = r.bytes_read - r.bytes_written;
  while (pending > 0) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(pending, kWriteChunk));
    if (pending >= kWriteChunk) ask_abort_on_esc(project);
    smart_write(drive_of(path), std::span<const std::uint8_t>(r.ram_data, n), state().out_handle);
    r.ram_data += n;
    r.bytes_written += n;
    pending -= n;
  }
  r.ram_data = nullptr;
}

}  // namespace

void set_output_date(int handle, std::uint32_t datetime, const std::string& path) {
  while (chgfilet(handle, datetime) != 0) {
    if (const auto text = console::dosprob()) {
      console::wputs(console::retry_w, "%s", text->c_str());
    }
    console::wputs(console::retry_w, "Unable to change time/date information: %s", path.c_str());
    console::put_retry(console::retry_w);
  }
}

namespace {

// The file is complete: its date, and the check of what was written.
void finish_file(Project& project, FileRecord& r, const std::string& path) {
  FlushState& s = state();
  r.flags |= kFileWritten;
  // The date needs the open handle, so it is set before the close; the check of the file comes
  // after it.
  set_output_date(s.out_handle, r.datetime, path);
  smart_close(s.out_handle, path);
  track_handle(-1);
  s.out_handle = -1;
  verify_output(project, r, path);
  usr_6();
}

}  // namespace

std::vector<FileRecord>& staged_files() { return state().staged; }

Staging& staging() {
  static Staging s;
  return s;
}

void empty_staging() {
  state().staged.clear();
  staging().avail = staging().base;
}

void keep_unfinished_record() {
  auto& staged = state().staged;
  if (!staged.empty()) {
    // A copy, since clear() destroys the record that back() refers to.
    FileRecord last = staged.back();
    staged.clear();
    if (!(last.flags & (kFileWritten | kFileSkip)) && last.bytes_written < last.stored_size) {
      last.ram_data = staging().iobuf.data() + staging().base;
      staged.push_back(std::move(last));
    }
  }
  staging().avail = staging().base;
}

void free_file(FileRecord& record) {
  record.name.clear();
  record.out_name.clear();
}

void reset_flushram() {
  state().staged.clear();
  state().out_handle = -1;
}

void flush_ram(Project& project) {
  FlushState& s = state();
  for (FileRecord& r : s.staged) {
    // Null data on a record with bytes to store means they are not read yet. A record written in
    // an earlier flush has null data too and would also stop the loop here.
    if (r.ram_data == nullptr && !(r.flags & kFileSkip) && r.stored_size != 0) return;
    ask_abort_on_esc(project);
    if ((r.flags & (kFileWritten | kFileSkip)) || r.kind() == kKindLibrary) {
      s.out_handle = -1;
      continue;
    }
    const std::string path = output_path(project, r);
    // A partly written file with its output still open goes on where it was; otherwise the output
    // is opened first.
    if (r.bytes_written == 0 || s.out_handle == -1) {
      usr_4();
      s.out_handle = smart_open_out(project, r);
      if (s.out_handle == -1) continue;
    }
    write_pending(project, r, path);
    if (r.bytes_written < r.stored_size) return;  // the rest comes in a later flush
    finish_file(project, r, path);
    if (!immediate_mode()) free_file(r);
  }
}

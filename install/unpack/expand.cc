#include "install/unpack/expand.h"

#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/error.h"
#include "install/core/var.h"
#include "install/script/outpath.h"
#include "install/script/plan.h"
#include "install/transfer/copy.h"
#include "install/transfer/flushram.h"
#include "install/transfer/s_openin.h"
#include "install/transfer/s_openou.h"
#include "install/transfer/s_read.h"
#include "install/unpack/press.h"
#include "install/unpack/raw.h"
#include "platform/dos.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace {

// The last write of a decompression fell short: the output disk is full.
bool& write_fell_short() {
  static bool short_write = false;
  return short_write;
}

}  // namespace

unpack::PressHost press_host_of_machine() {
  unpack::PressHost host;
  host.read = [](int handle, std::span<std::uint8_t> buffer) {
    const auto r = dos::read(handle, buffer);
    return r.ok() ? static_cast<int>(r.value) : -1;
  };
  host.write = [](int handle, std::span<const std::uint8_t> data) {
    const auto r = dos::write(handle, data);
    write_fell_short() = r.ok() && r.value < data.size();
    return r.ok() ? static_cast<int>(r.value) : -1;
  };
  host.test_abort = [] { return console::test_abort() != 0; };
  host.standard_error = [](std::string_view text) {
    rt::err().puts(text);
    rt::err().flush();
  };
  host.standard_output = [](std::string_view text) {
    rt::out().puts(text);
    rt::out().flush();
  };
  host.exit = [](int code) { rt::exit(code); };
  host.start_thread = [](std::function<void()> body) { return rt::quiet_thread(std::move(body)); };
  // On one processor the two threads would only take turns.
  host.overlap_from = rt::usable_processors() >= 2 ? unpack::kOverlapFrom : unpack::kNoOverlap;
  return host;
}

namespace {

// The message goes through "%s" so that a percent sign in it is not read as a format. Being at
// namespace scope, the reporter outlives the press call that is given its address.
const unpack::ReportFn kFatal = [](const std::string& message) { error("%s", message.c_str()); };

}  // namespace

void press_startup() {
  unpack::set_press_host(press_host_of_machine());
  unpack::PressArgs a;
  a.flags = unpack::kPressInit | unpack::kPressDecompress;
  a.warning = a.error = &kFatal;
  unpack::press(a);
}

void press_shutdown() {
  unpack::PressArgs a;
  a.flags = unpack::kPressTerminate;
  unpack::press(a);
}

void expand_file(Project& project, const DiskRecord*, FileRecord& record, int handle) {
  // A member without stored data makes no file; one that nonetheless says
  // it holds bytes is decoded, so its damage is reported rather than the
  // file passed over in silence.
  const bool empty = record.stored_size == 0 && record.size == 0;
  if (!(record.flags & kFileCompressed) || empty || (record.flags & kFileSkip)) return;
  const std::string path = output_path(project, record);
  OutputGuard guard;
  const int out = smart_open_out(project, record);
  if (out == -1) return;
  // A decoding error names the file; the guard then removes what was
  // written of it. A full disk is noted with the bytes it had no room for.
  const std::uint32_t start = dos::seek(out, 0, 1).value;
  write_fell_short() = false;
  const unpack::ReportFn report = [&](const std::string& message) {
    if (write_fell_short()) {
      const std::uint32_t done = dos::seek(out, 0, 1).value - start;
      result::disk_full(path, record.size > done ? record.size - done : 0);
    }
    error("%s\nFile: %s", message.c_str(), path.c_str());
  };
  input_handed_over() = false;
  PassPosition& position = pass_position();
  position.project = &project;
  position.disk_count = 1;
  // The last fragment's stored length bounds what the raw layer may still
  // read.
  const unpack::NextFragmentFn next = [](int* in, std::uint32_t* stored,
                                         std::uint32_t* uncompressed, std::uint16_t* last) {
    const int result = get_in_handle(in, stored, uncompressed, last);
    if (result == 0 && *last) unpack::update_raw_in(*stored);
    return result;
  };
  unpack::PressArgs a;
  a.flags = unpack::kPressDecompress;
  a.in_handle = handle;
  a.out_handle = out;
  a.input = &next;
  a.warning = a.error = &report;
  a.stored_length = record.stored_size;
  a.uncompressed_length = record.size;
  a.last_fragment = (record.flags2 & kFileLastFragment) ? 1 : 0;
  if (const int result = unpack::press(a); result != 0) {
    error("Decompression error: %d\nFile: %s", result, path.c_str());
  }
  set_output_date(out, record.datetime, path);
  smart_close(out, path);
  track_handle(-1);
  verify_output(project, record, path);
}

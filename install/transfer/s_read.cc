#include "install/transfer/s_read.h"

#include <array>
#include <optional>

#include "install/console/dosprob.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/disksize.h"
#include "install/transfer/s_openou.h"
#include "platform/dos.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace {

using console::error_w;
using console::retry_w;
using console::wputs;

// Adds the DOS error text, when a critical error left one, to the window.
// Lines a caller stored there before head the question.
void begin_problem(int w) {
  if (const auto text = console::dosprob()) wputs(w, "%s", text->c_str());
}

// The run time's text for a DOS error number.
const char* dos_error_text(int error) {
  static constexpr std::array<const char*, 19> kTexts = {
      "Error 0",
      "Invalid function number",
      "No such file or directory",
      "Path not found",
      "Too many open files",
      "Permission denied",
      "Bad file number",
      "Memory arena trashed",
      "Not enough memory",
      "Invalid memory block address",
      "Invalid environment",
      "Invalid format",
      "Invalid access code",
      "Invalid data",
      "Bad address",
      "No such device",
      "Attempted to remove current directory",
      "Not same device",
      "No more files",
  };
  if (error >= 0 && static_cast<std::size_t>(error) < kTexts.size()) return kTexts[error];
  if (error == dos::kFileExists) return "File already exists";
  return "Invalid argument";
}

// Free bytes of the drive for the space message, or nothing when the drive
// cannot tell. The query stays silent: the window being composed already
// says what went wrong, and a failed query must not end the run.
std::optional<std::uint32_t> free_space(char letter) {
  std::uint16_t& silent = skip_info_error_message();
  const std::uint16_t was = silent;
  silent = 1;
  const std::int32_t free = disk_free(letter);
  silent = was;
  console::dosprob();  // the query's own critical error is not this one's
  if (free < 0) {
    console::wcls(console::yes_w);  // the query's heading is not wanted
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(free);
}

// After a write that fell short: the message, then either the end of the
// run (the drive has no room for this write) or the user's Retry.
void write_failed(char letter, std::size_t count, int handle) {
  begin_problem(error_w);
  const std::optional<std::uint32_t> free = free_space(letter);
  wputs(error_w, "Unable to write file");
  if (free && *free < count) {
    wputs(error_w, "Drive %c: only has %lu bytes free, and this", letter,
          static_cast<unsigned long>(*free));
    wputs(error_w, "installation program must write %u bytes to continue.",
          static_cast<unsigned>(count));
    result::disk_full(output_name(dos::handle_path(handle)), count - *free);
    console::put_fatal(error_w);
    console::say_bye();
  }
  console::put_retry(error_w);
}

}  // namespace

int smart_read(int handle, std::span<std::uint8_t> buf, int retry) {
  rt::end_if_signalled();  // a long copy ends here when SIGTERM or SIGHUP came
  for (;;) {
    const auto r = dos::read(handle, buf);
    if (r.ok()) return static_cast<int>(r.value);
    if (!retry) return -1;
    begin_problem(retry_w);
    wputs(retry_w, "Unable to read file");
    console::put_retry(retry_w);
  }
}

int smart_write(int drive, std::span<const std::uint8_t> buf, int handle) {
  rt::end_if_signalled();
  const char letter = drive_letter(drive);
  if (buf.empty()) return 0;  // DOS would cut the file at this point
  std::size_t done = 0;
  for (;;) {
    const auto r = dos::write(handle, buf.subspan(done));
    if (r.ok()) done += r.value;
    if (done == buf.size()) return static_cast<int>(done);
    write_failed(letter, buf.size(), handle);
  }
}

int smart_close(int handle, std::string_view name) {
  while (dos::close(handle) != 0) {
    const int error = dos::extended_error();
    begin_problem(retry_w);
    wputs(retry_w, "%s", dos_error_text(error));
    wputs(retry_w, "Unable to close file: %.*s", static_cast<int>(name.size()), name.data());
    console::put_retry(retry_w);
  }
  return 0;
}

std::int32_t smart_seek(int handle, std::int32_t offset, int origin, std::string_view name) {
  for (;;) {
    const auto r = dos::seek(handle, offset, origin);
    if (r.ok()) return static_cast<std::int32_t>(r.value);
    begin_problem(retry_w);
    wputs(retry_w, "Unable to seek to proper file position: s_seek");
    wputs(retry_w, "%.*s", static_cast<int>(name.size()), name.data());
    console::put_retry(retry_w);
  }
}

int smart_open(std::string_view path, int mode, int permission) {
  for (;;) {
    const int handle = rt::open(path, mode, permission);
    if (handle >= 0) return handle;
    begin_problem(retry_w);
    wputs(retry_w, "Unable to open file: %.*s", static_cast<int>(path.size()), path.data());
    console::put_retry(retry_w);
  }
}

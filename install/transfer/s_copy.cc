/*
 * Copies files through the smart file layer, with one loop serving both the copy by name and the
 * copies by handle. The copy by name refuses a missing source or a source that is also the
 * destination, writes to a temporary file beside the destination, gives it the source's date,
 * closes both files and only then puts it in place. The copies by handle start at the input's
 * current position and leave opening, closing and dates to the caller.
 */
#include "install/transfer/s_copy.h"

#include <algorithm>
#include <string>
#include <vector>

#include "install/console/dosprob.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/emem.h"
#include "install/core/exists.h"
#include "install/core/util.h"
#include "install/transfer/s_read.h"
#include "install/transfer/time.h"
#include "install/transfer/whole.h"
#include "platform/dos.h"
#include "platform/runtime.h"

namespace {

constexpr std::uint16_t kCopyMin = 512, kCopyMax = 30000;

int current_drive_letter() { return 'A' + dos::get_drive(); }

// The full DOS name of a path: drive, every directory from the root, name,
// in upper case with "." and ".." resolved. Tells whether two paths name
// one file.
std::string full_name(std::string_view path) {
  std::string p = dos::upper(path);
  fixslashes(p);
  int drive = dos::get_drive();
  if (p.size() >= 2 && p[1] == ':') {
    drive = p[0] - 'A';
    p.erase(0, 2);
  }
  if (p.empty() || p[0] != '\\') {
    // getcwd counts drives from 1, get_drive from 0. An empty directory gives doubled backslashes,
    // which the split below skips as empty parts.
    const auto cwd = dos::getcwd(drive + 1);
    p = "\\" + (cwd.ok() ? cwd.value : std::string()) + "\\" + p;
  }
  std::vector<std::string_view> parts;
  // The parts are views into p, which must not change from here on. With C:\SUB current,
  // "..\.\src.bin" becomes "\SUB\..\.\SRC.BIN": SUB is added, ".." removes it, "." is skipped, and
  // the result is "C:\SRC.BIN". A ".." at the root has nothing to remove and is ignored.
  for (std::size_t start = 0; start < p.size();) {
    std::size_t end = p.find('\\', start);
    if (end == std::string::npos) end = p.size();
    const std::string_view part = std::string_view(p).substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string full(1, static_cast<char>('A' + drive));
  full += ':';
  for (std::string_view part : parts) (full += '\\') += part;
  return full;
}

// The copy loop; `drive` is the one named when the output disk fills up.
std::int32_t copy_handles(int in, int out, std::int32_t count, int drive) {
  std::span<std::uint8_t> buf;
  std::uint16_t size = 0;
  ememcallocminmax(buf, kCopyMin, kCopyMax, size, "s_copy_handles_len");
  // Measures what is left by seeking to the end and back, so the input must be seekable when the
  // count is −1.
  if (count == -1) {
    const std::int32_t here = smart_seek(in, 0, 1, "s_copy");
    const std::int32_t end = smart_seek(in, 0, 2, "s_copy");
    smart_seek(in, here, 0, "s_copy");
    count = end - here;
  }
  std::int32_t total = 0;
  while (total < count) {
    // Keeps the last read from going past count: with a 30000-byte buffer, 70000 bytes go as
    // 30000, 30000 and 10000.
    const auto want = std::min<std::size_t>(size, static_cast<std::size_t>(count - total));
    const int got = smart_read(in, buf.first(want), 1);
    if (got <= 0) break;  // the input ended early
    smart_write(drive, buf.first(static_cast<std::size_t>(got)), out);
    total += got;
  }
  ememfree(buf);
  return total;
}

}  // namespace

std::int32_t s_copy(std::string_view source, std::string_view dest) {
  using console::tty_w;
  using console::wputs;
  const std::string src(source), dst(dest);
  if (!exists(src)) {
    wputs(tty_w, "s_copy: input file \"%s\" does not exist\n", src.c_str());
    return -1;
  }
  // Creating the destination would empty the source first.
  if (full_name(src) == full_name(dst)) {
    wputs(tty_w, "s_copy: Could not copy file \"%s\" to file \"%s\"\n", src.c_str(), dst.c_str());
    return -1;
  }
  const int in = smart_open(src, rt::kORdOnly | rt::kOBinary, rt::kSIRead | rt::kSIWrite);
  // Leading blanks are skipped to find the drive letter, so " A:\X" still names drive A. A path
  // without a drive uses the current one.
  const std::size_t lead = dst.find_first_not_of(" \t");
  const bool has_drive = lead != std::string::npos && lead + 1 < dst.size() && dst[lead + 1] == ':';
  const int drive = has_drive ? dst[lead] : current_drive_letter();
  // The copy is made beside the destination and takes its name when whole;
  // without room for both, the old destination goes first.
  if (exists(dst) && !whole::room_for(dst, static_cast<std::uint32_t>(findsize(src)))) {
    dos::unlink(dst);
  }
  std::string temp;
  int error = 0;
  int out = -1;
  while ((out = whole::create_beside(dst, temp, error)) < 0) {
    if (const auto text = console::dosprob()) wputs(console::retry_w, "%s", text->c_str());
    wputs(console::retry_w, "Unable to open file: %s", dst.c_str());
    console::put_retry(console::retry_w);
  }
  // Guards the temporary file from here on; keep is reached only once the file has its final name,
  // so the failure return below leaves the guard active.
  whole::Discard discard(temp);
  const std::uint32_t when = getfilet(in);
  if (when == 0) {
    wputs(tty_w, "s_copy: Unable to read file date/time information: %s\n", src.c_str());
  }
  const std::int32_t copied = copy_handles(in, out, -1, drive);
  // Comes after the last write, since DOS would stamp the file with the current time on a later
  // one. A zero date means that it could not be read, and the copy then keeps its own.
  if (when != 0 && chgfilet(out, when) != 0) {
    wputs(tty_w, "s_copy: Unable to change file date/time information: %s\n", dst.c_str());
  }
  smart_close(in, "s_copy: Unable to close input file for copying");
  smart_close(out, "s_copy: Unable to close output file for copying");
  if (whole::put_in_place(temp, dst) != 0) {
    wputs(tty_w, "s_copy: Could not copy file \"%s\" to file \"%s\"\n", src.c_str(), dst.c_str());
    return -1;
  }
  discard.keep();
  return copied;
}

std::int32_t s_copy_handles(int in, int out) { return s_copy_handles_len(in, out, -1); }

std::int32_t s_copy_handles_len(int in, int out, std::int32_t count) {
  // A handle does not tell its drive, so the current drive is the one named if the disk fills up.
  return copy_handles(in, out, count, current_drive_letter());
}

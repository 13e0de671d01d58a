#include "install/functions/filefuncs.h"

#include <cctype>
#include <ctime>
#include <vector>

#include "install/core/disksize.h"
#include "install/core/error.h"
#include "install/core/exists.h"
#include "install/core/getoken.h"
#include "install/core/init.h"
#include "install/core/readch.h"
#include "install/core/var.h"
#include "install/functions/builtins.h"
#include "install/functions/dates.h"
#include "install/script/outdrive.h"
#include "install/script/requires.h"
#include "install/transfer/calc_crc.h"
#include "install/transfer/s_read.h"
#include "install/transfer/time.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace {

constexpr std::uint8_t kEofMark = 0x1A;
constexpr std::size_t kModeLength = 9;

// The path argument: in parentheses, or a quoted string right after the
// name.
std::string path_argument(Project& project, int handle) {
  if (peek_next(handle) == '"') return get_str(handle, project);
  std::optional<std::string> path;
  getfunction(handle, project, {string_arg(path)});
  return path.value_or("");
}

std::string one_text(Project& project, int handle) {
  std::optional<std::string> text;
  getfunction(handle, project, {string_arg(text)});
  return text.value_or("");
}

bool is_drive_letter(int c) { return c >= 'A' && c <= 'Z'; }

// A number whose low byte is a drive letter, upper-cased.
int drive_of(std::int32_t number) { return std::toupper(number & 0xFF); }

// Cuts the file just before its first end-of-file mark.
void cut_eof_mark(const std::string& file) {
  const char* name = file.c_str();
  const auto h = dos::open(file, dos::kOpenReadWrite);
  if (!h.ok()) error("@Write: Could not open \"%s\"", name);
  if (!dos::seek(h.value, 0, 0).ok()) error("@Write: Could not seek \"%s\"", name);
  std::uint32_t at = 0;
  std::optional<std::uint32_t> mark;
  std::vector<std::uint8_t> buf(512);
  while (!mark) {
    const auto got = dos::read(h.value, buf);
    if (!got.ok() || got.value == 0) break;
    for (std::size_t i = 0; i < got.value && !mark; ++i) {
      if (buf[i] == kEofMark) mark = at + static_cast<std::uint32_t>(i);
    }
    at += static_cast<std::uint32_t>(got.value);
  }
  if (mark && (!dos::seek(h.value, static_cast<std::int32_t>(*mark), 0).ok() ||
               !dos::write(h.value, {}).ok())) {
    error("@Write(): Could not resize file \"%s\"", name);
  }
  if (dos::close(h.value) != 0) error("@Write(): Could not close file \"%s\"", name);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<std::string>& write_file() {
  static std::optional<std::string> file;
  return file;
}

// @EXISTS (path) or @EXISTS "path": any directory entry, wildcards allowed.
void f_exists(Project& project, int handle, Variable& self) {
  self.integer_value = exists(path_argument(project, handle));
}

// @DIREXISTS (path)
void f_direxists(Project& project, int handle, Variable& self) {
  self.integer_value = dir_exists(one_text(project, handle)) != 0 ? 1 : 0;
}

// @FILESIZE (path): bytes, or -1 for a file that is not there or that
// DOS cannot hold (2 GB or more: findsize reads it as negative).
void f_filesize(Project& project, int handle, Variable& self) {
  const std::string path = one_text(project, handle);
  self.integer_value = -1;
  if (findsize(path) < 0) return;
  const int h = smart_open(path, rt::kORdOnly | rt::kOBinary, rt::kSIRead);
  self.integer_value = smart_seek(h, 0, 2, "f_getsize");
  smart_close(h, "f_getsize");
}

// @FILEDATE (path [, date]): reads the file's date, or sets it when a date
// other than -1 is given. A date DOS cannot keep changes nothing and
// gives -1, as a missing file does.
void f_filedate(Project& project, int handle, Variable& self) {
  std::optional<std::string> path;
  std::int32_t date = -1;
  getfunction(handle, project, {string_arg(path), optional_args(), long_arg(date)});
  self.integer_value = -1;
  const std::optional<std::uint32_t> packed =
      date == -1 ? std::nullopt : convert_epoch_to_dos(date);
  if (findsize(path.value_or("")) < 0 || (date != -1 && !packed)) return;
  const int h = smart_open(*path, rt::kORdWr | rt::kOBinary, rt::kSIRead | rt::kSIWrite);
  if (date == -1) {
    self.integer_value = convert_dos_to_epoch(getfilet(h));
  } else if (chgfilet(h, *packed) == 0) {
    self.integer_value = date;
  }
  smart_close(h, "f_filedate");
}

// @CRCFILE (file): the file's CRC-16, or -1 when it is not there.
void f_crcfile(Project& project, int handle, Variable& self) {
  const std::string path = upper(one_text(project, handle));
  self.integer_value = -1;
  const std::int32_t length = findsize(path);
  if (length < 0) return;
  const int h = smart_open(path, rt::kORdOnly | rt::kOBinary, rt::kSIRead);
  self.integer_value = transfer::calc_crc(h, length);
  smart_close(h, path);
}

// @WRITE ([file], [mode], text): appends (mode "at", the default) or
// writes the text as it stands. Appending to a text file first cuts its
// end-of-file mark, so the text follows the old contents directly.
void f_write(Project& project, int handle, Variable&) {
  std::optional<std::string> file, mode, text;
  getfunction(handle, project,
              {optional_args(), string_arg(file), string_arg(mode), string_arg(text)});
  if (!text) error("Did not specifiy third parameter to @Write()");
  if (file) write_file() = file;
  if (!write_file()) error("No filename specified for @Write() command");
  const std::string& name = *write_file();
  const std::string how = lower(mode.value_or("at")).substr(0, kModeLength);
  if (exists(name) != 0 && (how == "at" || how == "r+t")) cut_eof_mark(name);
  auto stream = rt::Stream::open(name, how);
  if (!stream) error("@Write: Could not open \"%s\"", name.c_str());
  if (!text->empty() && stream->puts(*text) < 0) {
    unexpected("f_write: Could not write to \"%s\"", name.c_str());
  }
  if (stream->close() != 0) unexpected("f_write: Could not close file \"%s\"", name.c_str());
}

// @SYSTEMDATE: now, as a date number; the year keeps its century.
void f_systemdate(Project&, int, Variable& self) {
  const std::int64_t now = rt::time();
  std::tm tm{};
  const auto t = static_cast<std::time_t>(now);
  if (now < 0 || ::localtime_r(&t, &tm) == nullptr) error("Could not determine date/time");
  self.integer_value =
      date_number({tm.tm_year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}, 6);
}

// @STRTODATE (text), @DATETOSTR (date)
void f_strtodate(Project& project, int handle, Variable& self) {
  self.integer_value = strtodate(one_text(project, handle));
}

void f_datetostr(Project& project, int handle, Variable& self) {
  std::int32_t date = 0;
  getfunction(handle, project, {long_arg(date)});
  self.string_value = datetostr(date);
}

// @DISKSIZE and @DISKFREE: the drive as (letter), as an @Drive variable,
// or as the letter itself; measured now.
void f_disksizeandfree(Project& project, int handle, Variable& self) {
  const std::string name = self.name;
  std::uint8_t letter = 0;
  const int c = skip_white(handle);
  if (c == '(') {
    getfunction(handle, project, {char_arg(letter)});
  } else if (c == '@') {
    const int t = get_token(handle);
    Variable* v = t == tok::kName ? lookup_var(project, handle, token_string()) : nullptr;
    if (v == nullptr || v->kind != kDrive) {
      unexpected("%s as argument for %s", token_string().c_str(), name.c_str());
    }
    letter = v->byte_value;
  } else {
    letter = static_cast<std::uint8_t>(readch(handle, 1));
  }
  letter = static_cast<std::uint8_t>(std::toupper(letter));
  if (!is_drive_letter(letter)) unexpected("%c as an argument for %s", letter, name.c_str());
  self.integer_value = name[5] == 'S' ? disk_size(letter) : disk_free(letter);
}

// @DRIVEEXISTS, @DRIVESIZE, @DRIVEFREE, @DRIVEREMOTE (d): what the drive
// table holds now.
void f_drive_all(Project& project, int handle, Variable& self) {
  std::int32_t d = 0;
  getfunction(handle, project, {long_arg(d)});
  const int letter = drive_of(d);
  if (!is_drive_letter(letter)) expected("A drive letter between A and Z in %s", self.name.c_str());
  const DriveEntry& e = i_drive_table(letter - 'A');
  const bool present = (e.drive_flags & kDriveExists) != 0;
  switch (self.name[6]) {
    case 'E':
      self.integer_value = present ? 1 : 0;
      break;
    case 'S':
      self.integer_value = present ? e.size : -1;
      break;
    case 'F':
      self.integer_value = present ? e.free : -1;
      break;
    default:
      self.integer_value = present ? ((e.drive_flags & kDriveRemote) != 0 ? 1 : 0) : -1;
  }
}

// @REMOVABLE [(d)]: the output drive when no drive is given.
void f_removable(Project& project, int handle, Variable& self) {
  int letter = project.outdrive != nullptr ? project.outdrive->byte_value : 0;
  if (peek_next(handle) == '(') {
    std::int32_t d = 0;
    getfunction(handle, project, {long_arg(d)});
    letter = drive_of(d);
  }
  if (!is_drive_letter(letter) || (i_drive_table(letter - 'A').drive_flags & kDriveExists) == 0) {
    error("Reference to unavailable drive %c: by @Removable", letter);
  }
  get_fixed(project, letter - 'A');
  self.integer_value = i_drive_table(letter - 'A').removable != 0 ? 1 : 0;
}

// @STACKERDRIVE (d): asks the disk-compression driver, through an
// absolute read it answers itself, whether it compresses the drive: it
// changes a marker byte of its data block when it does.
void f_stackerdrive(Project& project, int handle, Variable& self) {
  std::uint8_t letter = 0;
  getfunction(handle, project, {char_arg(letter)});
  self.integer_value = 0;
  const auto pointer = stacker_pointer();
  if (!pointer) return;
  const auto seg = static_cast<std::uint16_t>(*pointer >> 16);
  const auto marker = static_cast<std::uint16_t>((*pointer & 0xFFFF) + 0x3E);
  bios::Regs r;
  r.ax = osmajor() == 3 && osminor() == 31 ? 0x4408 : 0x440E;
  r.bx = static_cast<std::uint16_t>(std::toupper(letter) - 'A' + 1);
  vm::pokeb(seg, marker, 0xFF);
  bios::int86(0x25, r);
  self.integer_value = vm::peekb(seg, marker) != 0xFF ? 1 : 0;
}

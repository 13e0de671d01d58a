// DOS services (int 21h and friends) over the virtual machine's drives:
// files and handles, directories, drives, find first/next, attributes,
// dates, critical errors. Each call gives DOS's result: 0 or a DOS error
// code. Not the BIOS (bios.h) nor the C runtime layer (runtime.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices.h"
#include "platform/hostfd.h"

namespace dos {

// DOS error codes.
enum Error : int {
  kOk = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInvalidAccess = 12,
  kInvalidDrive = 15,
  kCurrentDirectory = 16,
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  kFileExists = 80,
  kFailOnInt24 = 83,
};

template <class T>
struct Result {
  T value{};
  int error = 0;
  bool ok() const { return error == 0; }
};

// File attributes.
inline constexpr std::uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kVolume = 0x08,
                              kDirectory = 0x10, kArchive = 0x20;

// Open modes (function 3Dh, low bits of AL).
inline constexpr int kOpenRead = 0, kOpenWrite = 1, kOpenReadWrite = 2;

inline constexpr int kHandles = 20;  // per process; 0-4 are standard

// --- Files and handles ---------------------------------------------------
Result<int> create(std::string_view path, std::uint8_t attr = 0);      // 3Ch
Result<int> create_new(std::string_view path, std::uint8_t attr = 0);  // 5Bh
Result<int> open(std::string_view path, int mode);                     // 3Dh
int close(int handle);                                                 // 3Eh
// 3Fh. Reads up to buf.size() bytes; fewer at the end of the file.
Result<std::size_t> read(int handle, std::span<std::uint8_t> buf);
// 40h. Writes; a short count when the disk is full. A count of 0 cuts the
// file at the current position, as DOS does.
Result<std::size_t> write(int handle, std::span<const std::uint8_t> buf);
// 42h. whence: 0 start, 1 current, 2 end. Gives the new position.
Result<std::uint32_t> seek(int handle, std::int32_t offset, int whence);
Result<int> dup(int handle);  // 45h
// Is the handle a device (the standard handles) rather than a file? (4400h)
bool is_device(int handle);
// The full DOS name a file handle was opened with ("" for a device or a
// handle not open). Not a DOS call: for the installer's reports.
std::string handle_path(int handle);

// Not a DOS call: reads of an open file at offsets of the reader's own, for
// the host's helper threads (a long verification reads its file in
// stripes side by side). The handle and its position are left alone; the
// reader holds a descriptor of its own, so that any thread may read while
// the one that runs the program waits. Reads as read() would, byte for
// byte, where there is one (see positional_reader).
class PositionalReader {
 public:
  explicit PositionalReader(int fd) : fd_(fd) {}

  // Fills `buf` from `offset` on: the count, fewer at the end of the file,
  // or -1 when the host read fails.
  long read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const;
  // The file's length now.
  std::uint64_t size() const;

 private:
  HostFd fd_;
};

// A reader for a handle open for reading a file of a drive that is ready;
// none for a device, a file of a dry run, a drive that is not ready (whose
// critical-error hook read() asks), where the machine's profile injects
// read or not-ready faults, or when the host gives no second descriptor:
// then read() is the way.
std::optional<PositionalReader> positional_reader(int handle);

int unlink(std::string_view path);                       // 41h
int rename(std::string_view from, std::string_view to);  // 56h
Result<std::uint8_t> get_attr(std::string_view path);    // 4300h
int set_attr(std::string_view path, std::uint8_t attr);  // 4301h
// DOS packed date and time: time in the low 16 bits, date in the high.
Result<std::uint32_t> get_ftime(int handle);        // 5700h
int set_ftime(int handle, std::uint32_t datetime);  // 5701h

// Puts `from` in the place of the existing file `to` in one step (the
// host's rename), so that an interruption leaves one or the other. Same
// drive only; a read-only `to` is refused (access denied) as DOS refuses
// to delete it.
int replace(std::string_view from, std::string_view to);

// --- Directories and drives ----------------------------------------------
int mkdir(std::string_view path);  // 39h
int rmdir(std::string_view path);  // 3Ah
int chdir(std::string_view path);  // 3Bh
// 60h. The full name of a path ("C:\\APP\\X.TXT"), with the drive, the
// current folder, "." and ".." worked out; the last name need not exist.
Result<std::string> truename(std::string_view path);
// 47h. drive: 0 = default, 1 = A. Without drive and leading backslash.
Result<std::string> getcwd(int drive);
// 0Eh. drive: 0 = A. Gives the number of drive letters (LASTDRIVE).
int set_drive(int drive);
int get_drive();  // 19h, 0 = A

struct DiskFree {  // 36h
  std::uint16_t sectors_per_cluster = 0;
  std::uint16_t free_clusters = 0;
  std::uint16_t bytes_per_sector = 0;
  std::uint16_t total_clusters = 0;
};
// drive: 0 = default, 1 = A. Error kInvalidDrive (AX = FFFFh in DOS).
Result<DiskFree> disk_free(int drive);

// 4408h: 0 removable, 1 fixed. drive: 0 = default, 1 = A.
Result<int> ioctl_removable(int drive);
// 4409h: the attribute word DX; bit 12 (1000h) set for a remote drive.
Result<std::uint16_t> ioctl_remote(int drive);
// int 25h, sector 0: fails (with a critical error) when there is no disk.
int absolute_read_boot(int drive);  // drive: 0 = A

int boot_drive();  // 3305h, 1 = A
struct Version {
  int major, minor;
};
Version version();  // 30h

// --- Find first / find next (4Eh, 4Fh with a disk transfer area) ---------
struct FoundEntry {
  std::uint8_t attrib = 0;
  std::uint16_t time = 0, date = 0;
  std::uint32_t size = 0;
  std::string name;  // 8.3, upper case
};
struct FindData : FoundEntry {
  // The rest of the area: the entries the search has still to give.
  std::vector<FoundEntry> pending;
  std::size_t next = 0;
};
int find_first(std::string_view pattern, std::uint8_t attr, FindData& dta);
int find_next(FindData& dta);

// Does an 8.3 name match a DOS search pattern (both as DOS writes them)?
bool dos_name_matches(std::string_view pattern, std::string_view name);
// Upper case as DOS makes names: ASCII letters only.
std::string upper(std::string_view text);
// Is `name` a valid 8.3 file name (one component)?
bool is_dos_name(std::string_view name);

// The host path of an existing file or directory ("" with an error when
// there is none). For running host programs; DOS programs never see it.
Result<std::string> host_path(std::string_view path);

// --- Interrupt vectors (25h, 35h) -----------------------------------------
std::uint32_t getvect(int number);  // segment:offset
void setvect(int number, std::uint32_t vector);

// --- Critical errors --------------------------------------------------------
// The last extended error (59h).
int extended_error();

// --- DOS dates --------------------------------------------------------------
// Host time to DOS packed date/time (local time, 2-second steps) and back.
std::uint32_t pack_time(std::int64_t unix_seconds);
std::int64_t unpack_time(std::uint32_t datetime);

}  // namespace dos

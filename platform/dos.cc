#include "platform/dos.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/crc16.h"
#include "platform/dryrun.h"
#include "platform/image.h"
#include "platform/internal.h"
#include "platform/listing.h"
#include "platform/machine.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace dos {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAttrName = "user.DOSATTRIB";
constexpr int kCritWriteProtect = 0, kCritNotReady = 2, kCritGeneralFailure = 0x0C;
constexpr int kDefaultLastDrive = 5;                        // LASTDRIVE=E
constexpr std::size_t kDryRunKeep = std::size_t{16} << 20;  // bytes of a file a dry run keeps

struct OpenFile {
  int fd = -1;
  int drive = -1;  // -1: a device
  std::string dos_path;
  fs::path rel;  // the host path below the drive's root
  int mode = kOpenReadWrite;
  std::optional<std::uint32_t> pending_time;
  std::optional<std::uint8_t> pending_attr;
  bool owns_fd = true;
  // A device opened by name (drive -1): CON is the console; a device with
  // nothing attached fails to read and write; with neither, NUL.
  bool console = false;
  bool unattached = false;
  // Under a dry run: a file opened to be written (fd -1). It is read and
  // written in the dry run's copy (dryrun::made_file_data) at dry_pos.
  bool dry = false;
  std::uint32_t dry_pos = 0;
  bool dry_wrote = false;
  bool changed = false;  // made, written or dated through this handle
};

struct DosState {
  std::array<std::optional<OpenFile>, kHandles> handles;
  int last_error = 0;
  Listings listings;
  unsigned file_operations = 0;  // counted for the profile's kill fault
};

DosState& state() {
  static DosState s;
  return s;
}

// Each call that may change a disk counts as one file operation; the
// profile's kill fault ends the process, as a kill would, before the one
// after its count. Nothing is flushed or closed.
void file_operation() {
  const auto& kill = vm::machine().profile.kill;
  if (kill && state().file_operations++ >= kill->after) ::kill(::getpid(), SIGKILL);
}

// Bytes from 80h up are the code page's national letters and signs, which
// DOS takes in names as they stand.
bool is_name_char(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return false;
  return std::string_view("\"*+,./:;<=>?[\\]| ").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

// Bytes from 80h up that read as UTF-8 are a host name's letters, not the
// code page's: such a name is not one DOS gave, and DOS does not see it.
bool reads_as_utf8(std::string_view name) {
  bool high = false;
  for (std::size_t pos = 0; pos < name.size();) {
    high = high || static_cast<unsigned char>(name[pos]) >= 0x80;
    if (!cp437::next_utf8(name, pos)) return false;
  }
  return high;
}

// --- Critical errors and faults ----------------------------------------------

int fail(int error) {
  state().last_error = error;
  return error;
}

// Calls the critical-error hook as DOS would. Gives 0 when the hook asks
// for a retry, else the error the failing call returns.
int critical(int drive, int code, bool write, bool device = false) {
  vm::Machine& m = vm::machine();
  vm::CriticalError e;
  e.code = code;
  e.ax = static_cast<std::uint16_t>(((write ? 0x01 : 0x00) | (3 << 1) | (device ? 0x80 : 0)) << 8 |
                                    (drive & 0xFF));
  vm::HardAction a{vm::HardAction::kFail, 0};
  if (m.hard_error) a = m.hard_error(e);
  switch (a.kind) {
    case vm::HardAction::kRetry:
      return 0;
    case vm::HardAction::kReturn:
      return fail(a.value);
    case vm::HardAction::kAbort:
      rt::exit(3);
    default:
      return fail(kFailOnInt24);
  }
}

// Asks the critical-error hook about a drive for as long as `ok` says no
// and the hook asks for a retry. Gives 0, or the error the call fails with.
template <class Ok>
int until_ok(int drive, int code, bool write, Ok ok) {
  constexpr int kMaxRetries = 64;
  for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
    vm::Drive* d = vm::drive(drive);
    if (d == nullptr) return fail(kInvalidDrive);
    if (ok(*d)) return 0;
    if (int err = critical(drive, code, write)) return err;
  }
  return fail(kFailOnInt24);
}

// Does the drive answer? An injected not-ready fault takes one of its calls.
bool answers(int drive, const vm::Drive& d) {
  bool ready = d.has_medium();
  auto& faults = vm::machine().profile.not_ready;
  for (auto& f : faults) {
    if (ready && std::toupper(f.drive) - 'A' == drive && f.calls > 0) {
      --f.calls;
      ready = false;
    }
  }
  std::erase_if(faults, [](const vm::NotReadyFault& f) { return f.calls == 0; });
  return ready;
}

// Is there a disk in the drive, and does it answer? Gives 0 or the error
// of the failing call, having gone through the critical-error hook.
// A floppy image that cannot be read is a general failure.
int check_ready(int drive) {
  if (int err = until_ok(drive, kCritNotReady, false,
                         [drive](const vm::Drive& d) { return answers(drive, d); })) {
    return err;
  }
  return until_ok(drive, kCritGeneralFailure, false,
                  [](vm::Drive& d) { return vm::load_medium(d); });
}

int check_writable(int drive) {
  if (int err = check_ready(drive)) return err;
  return until_ok(drive, kCritWriteProtect, true,
                  [](const vm::Drive& d) { return !d.write_protected(); });
}

// Tells the floppy image in the drive, if there is one, which entry DOS
// changed, so that exactly what changed goes back into it. Gives `result`.
int note_change(int drive, const fs::path& rel, int result = 0) {
  vm::Drive* d = vm::drive(drive);
  if (result == 0 && d != nullptr && d->mounted) d->mounted->changed(rel.generic_string());
  return result;
}

// --- Paths -------------------------------------------------------------------

struct Resolved {
  int drive = 0;
  std::vector<std::string> parts;  // DOS components below the root
  fs::path host;                   // the host path (new names: upper case)
  fs::path rel;                    // the host path below the root
  bool exists = false;
  bool escapes = false;  // the name is a symbolic link leading out of the root
  std::string dos() const;
};

// The name DOS makes of one component: upper case, base cut to 8 and
// extension to 3. Empty when it holds a character DOS refuses.
std::string dos_component(std::string_view c, bool allow_wild) {
  const auto dot = c.find('.');
  std::string base(c.substr(0, dot));
  std::string ext = dot == std::string_view::npos ? "" : std::string(c.substr(dot + 1));
  if (base.empty() || ext.find('.') != std::string::npos || reads_as_utf8(c)) return {};
  for (char ch : base + ext) {
    const bool wild = ch == '*' || ch == '?';
    if (!(is_name_char(static_cast<unsigned char>(ch)) || (allow_wild && wild))) return {};
  }
  base = upper(base.substr(0, 8));
  ext = upper(ext.substr(0, 3));
  return ext.empty() ? base : base + "." + ext;
}

bool inside(const fs::path& root, const fs::path& p) {
  std::error_code ec;
  const fs::path r = fs::weakly_canonical(root, ec);
  const fs::path c = fs::weakly_canonical(p, ec);
  if (ec) return false;
  auto ri = r.begin(), ci = c.begin();
  for (; ri != r.end(); ++ri, ++ci) {
    if (ri->empty()) continue;
    if (ci == c.end() || *ri != *ci) return false;
  }
  return true;
}

// Where a host path leads: its final symbolic links followed (a dangling
// one too, to the name it would create), the rest made canonical.
fs::path leads_to(fs::path p) {
  constexpr int kMaxLinks = 40;  // as the kernel allows
  std::error_code ec;
  for (int hops = 0; hops < kMaxLinks && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return fs::weakly_canonical(p, ec);
}

// Does the host entry `p` lead to a place inside the root? The folder that
// holds it must lie inside the root (resolve only walks through entries
// that do): an entry that is no symbolic link then does too.
bool leads_inside(const fs::path& root, const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) return true;
  return inside(root, leads_to(p));
}

// Finds the host entry for a DOS name in a host folder inside the root: the
// name as given, then any entry with a valid 8.3 name equal to it without
// regard to case (the first in host order). An entry that is a symbolic
// link leading out of the root is passed over and noted in `escapes`.
std::optional<fs::path> match_entry(const fs::path& dir, const std::string& name,
                                    const fs::path& root, bool& escapes) {
  auto accept = [&](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode) || inside(root, leads_to(p))) return true;
    escapes = true;
    return false;
  };
  if (fs::path direct = dir / name; accept(direct)) return direct;
  const Names& names = state().listings.of(dir);
  const auto first = std::lower_bound(names.begin(), names.end(), std::pair{name, std::string()});
  for (auto it = first; it != names.end() && it->first == name; ++it) {
    if (fs::path p = dir / it->second; accept(p)) return p;
  }
  return std::nullopt;
}

// The drive a path names (its "X:" taken off), or the current one.
int path_drive(std::string_view& path, int& drive) {
  drive = vm::machine().current_drive;
  if (path.size() >= 2 && path[1] == ':') {
    if (!std::isalpha(static_cast<unsigned char>(path[0]))) return fail(kPathNotFound);
    drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
    path.remove_prefix(2);
  }
  return vm::drive(drive) == nullptr ? fail(kPathNotFound) : 0;
}

// The DOS components of a path below the root of `d`, worked out from the
// text and the drive's current directory alone.
int components(std::string_view path, const vm::Drive* d, std::vector<std::string>& raw,
               bool wild_last) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  if (text.empty() || text[0] != '\\') {
    std::string cwd = d->cwd;
    std::size_t start = 0;
    while (start < cwd.size()) {
      auto end = cwd.find('\\', start);
      if (end == std::string::npos) end = cwd.size();
      if (end > start) raw.push_back(cwd.substr(start, end - start));
      start = end + 1;
    }
  }
  std::size_t start = 0;
  std::vector<std::string> given;
  while (start <= text.size()) {
    auto end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    given.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // "A:\X\" names the folder X; empty components elsewhere are refused.
  if (!given.empty() && given.front().empty()) given.erase(given.begin());
  if (!given.empty() && given.back().empty()) given.pop_back();
  for (std::size_t i = 0; i < given.size(); ++i) {
    const std::string& c = given[i];
    const bool last = i + 1 == given.size();
    if (c == ".") continue;
    if (c == "..") {
      if (!raw.empty()) raw.pop_back();
      continue;
    }
    std::string name = dos_component(c, wild_last && last);
    if (name.empty()) return fail(last ? kFileNotFound : kPathNotFound);
    raw.push_back(name);
  }
  return 0;
}

std::string dos_path_of(int drive, const std::vector<std::string>& parts) {
  std::string s = std::string(1, static_cast<char>('A' + drive)) + ":\\";
  for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? "\\" : "") + parts[i];
  return s;
}

// Resolves a DOS path on the machine. `wild_last` lets the last component
// hold wildcards (for find first); it is then not looked up.
int resolve(std::string_view path, Resolved& out, bool wild_last = false) {
  int drive = 0;
  if (int err = path_drive(path, drive)) return err;
  vm::Drive* d = vm::drive(drive);
  if (int err = check_ready(drive)) return err;
  out = Resolved{};
  out.drive = drive;
  std::vector<std::string> raw;
  if (int err = components(path, d, raw, wild_last)) return err;
  const fs::path root = d->root();
  fs::path host = root;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const bool last = i + 1 == raw.size();
    if (last && wild_last) {
      host /= raw[i];
      out.rel /= raw[i];
      break;
    }
    std::error_code ec;
    bool escapes = false;
    auto entry = match_entry(host, raw[i], root, escapes);
    if (!entry) {
      out.escapes = escapes;
      if (!last) return fail(kPathNotFound);
      host /= raw[i];
      out.rel /= raw[i];
      break;
    }
    if (!last && !fs::is_directory(*entry, ec)) return fail(kPathNotFound);
    host = *entry;
    out.rel /= entry->filename();
    if (last) out.exists = true;
  }
  if (raw.empty()) out.exists = true;
  out.parts = raw;
  out.host = host;
  return 0;
}

std::string Resolved::dos() const { return dos_path_of(drive, parts); }

// Does a resolved path name a device rather than a file?
bool names_device(const Resolved& r) { return !r.parts.empty() && is_device_name(r.parts.back()); }

// --- Dry run -------------------------------------------------------------------
//
// Under a dry run the calls that would change a drive note what they would
// do and answer as if done. Directories and files the run would have made
// are remembered by name, so that the calls after them find them.

// The full DOS name of a path, worked out without the host ("" when the
// path is no valid one).
std::string dry_name(std::string_view path) {
  int drive = 0;
  std::vector<std::string> raw;
  if (path_drive(path, drive) != 0 || components(path, vm::drive(drive), raw, false) != 0) {
    return "";
  }
  return dos_path_of(drive, raw);
}

// Under a dry run, the full name of a path that names a file the run would
// have written ("" for any other).
std::string made_file(std::string_view path) {
  if (!dryrun::active()) return "";
  const std::string name = dry_name(path);
  return !name.empty() && dryrun::is_made_file(name) ? name : "";
}

// A rename of a file the dry run would have written: it now has that name.
bool moved_made_file(std::string_view from, std::string_view to, bool to_real) {
  const std::string name = made_file(from);
  const std::string target = name.empty() ? "" : dry_name(to);
  if (target.empty()) return false;
  dryrun::moved_file(name, target, to_real);
  return true;
}

std::string attribute_letters(std::uint8_t attr) {
  std::string letters;
  for (const auto& [bit, letter] : {std::pair{kReadOnly, 'R'}, std::pair{kHidden, 'H'},
                                    std::pair{kSystem, 'S'}, std::pair{kArchive, 'A'}}) {
    if (attr & bit) letters += letter;
  }
  return letters;
}

// Is the path, by its full name, inside a directory the dry run made?
bool in_made_directory(const std::string& name) {
  const auto slash = name.rfind('\\');
  return slash != std::string::npos && dryrun::is_made_directory(name.substr(0, slash));
}

// --- Host access below a drive's root -------------------------------------------
//
// Every host call that opens or changes an entry starts from the drive's root
// folder and has the kernel resolve the rest, following symbolic links only
// while they stay below the root. Checking and using the path are one call,
// so a link put in place between a check and a use cannot lead outside.

// Without openat2 (an old kernel): no symbolic link is followed at all.
int open_nofollow(int root, const fs::path& rel, int flags, mode_t mode) {
  HostFd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (const auto& part : rel.parent_path()) {
    const int next =
        ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    dir.reset(next);
  }
  const std::string name = rel.filename().empty() ? "." : rel.filename().string();
  HostFd fd(::openat(dir.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  struct stat st {};
  if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  return fd.release();
}

long openat2_call(int dir, const fs::path& rel, int flags, mode_t mode, std::uint64_t resolve) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = resolve | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* name = rel.empty() ? "." : rel.c_str();
  return ::syscall(SYS_openat2, dir, name, &how, sizeof how);
}

// Opens `rel`, a host path below the root of `drive`, with open(2)'s flags.
// A symbolic link leading out of the root fails with EXDEV. The kernel
// refuses every absolute link on the way; one that lands inside the root
// is followed by opening the path it leads to, with no link followed then.
int open_beneath(int drive, const fs::path& rel, int flags, mode_t mode = 0) {
  const std::string& root_path = vm::drive(drive)->root();
  const HostFd root(::open(root_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return -1;
  const long fd = openat2_call(root.get(), rel, flags, mode, 0);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno == ENOSYS) return open_nofollow(root.get(), rel, flags, mode);
  if (errno != EXDEV) return -1;
  std::error_code ec;
  const fs::path real_root = fs::canonical(root_path, ec);
  const fs::path real = leads_to(fs::path(root_path) / rel);
  if (ec || !inside(real_root, real)) {
    errno = EXDEV;
    return -1;
  }
  return static_cast<int>(openat2_call(root.get(), real.lexically_relative(real_root), flags, mode,
                                       RESOLVE_NO_SYMLINKS));
}

// The folder that holds a resolved entry, opened below the root.
int open_parent(const Resolved& r) {
  return open_beneath(r.drive, r.rel.parent_path(), O_PATH | O_DIRECTORY);
}

// A path that names exactly the file behind `fd`, for the calls that have no
// descriptor form usable on an O_PATH descriptor (chmod, setxattr).
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file the run made or changed, for the result file: its size, CRC and
// date as they are now, read through `fd` (any descriptor on the file).
void note_written(const std::string& dos_path, int fd) {
  if (!result::recording()) return;
  const HostFd in(::open(fd_path(fd).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  result::FileWritten entry{dos_path};
  entry.crc = crc16::kInit;
  std::array<std::uint8_t, 16384> block{};
  for (ssize_t n; (n = ::read(in.get(), block.data(), block.size())) > 0;) {
    entry.crc = crc16::update(entry.crc, std::span(block).first(static_cast<std::size_t>(n)));
    entry.size += static_cast<std::uint32_t>(n);
  }
  entry.datetime = pack_time(st.st_mtime);
  result::file_written(std::move(entry));
}

// --- Attributes and times ------------------------------------------------------

std::uint8_t read_xattr(const fs::path& p) {
  char buf[32] = {};
  const ssize_t n = ::getxattr(p.c_str(), kAttrName, buf, sizeof buf - 1);
  if (n <= 0) return 0;
  return static_cast<std::uint8_t>(std::strtoul(buf, nullptr, 0) & (kHidden | kSystem | kArchive));
}

void write_xattr(const std::string& p, std::uint8_t attr) {
  attr &= kHidden | kSystem | kArchive;
  if (attr == 0) {
    ::removexattr(p.c_str(), kAttrName);
    return;
  }
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "0x%x", attr);
  ::setxattr(p.c_str(), kAttrName, buf, static_cast<std::size_t>(n), 0);
}

std::uint8_t host_attr(const fs::path& p, const struct stat& st) {
  std::uint8_t a = read_xattr(p);
  if (S_ISDIR(st.st_mode)) a |= kDirectory;
  if ((st.st_mode & S_IWUSR) == 0) a |= kReadOnly;
  return a;
}

int apply_readonly(const std::string& p, bool read_only) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return kFileNotFound;
  mode_t mode = st.st_mode & 07777;
  mode = read_only ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return ::chmod(p.c_str(), mode) == 0 ? 0 : kAccessDenied;
}

// --- Handles -------------------------------------------------------------------

OpenFile* file(int handle) {
  if (handle < 0 || handle >= kHandles) return nullptr;
  auto& h = state().handles[handle];
  return h ? &*h : nullptr;
}

Result<int> new_handle(OpenFile f) {
  auto& hs = state().handles;
  for (int i = 5; i < kHandles; ++i) {
    if (!hs[i]) {
      hs[i] = std::move(f);
      return {i, 0};
    }
  }
  if (f.owns_fd) ::close(f.fd);
  return {-1, fail(kTooManyOpenFiles)};
}

void set_standard_handles() {
  auto& hs = state().handles;
  const int fds[5] = {0, 1, 2, -1, -1};
  for (int i = 0; i < 5; ++i) {
    OpenFile f;
    f.fd = fds[i];
    f.owns_fd = false;
    f.mode = i == 0 ? kOpenRead : kOpenWrite;
    hs[i] = f;
  }
}

void free_handle(int handle) {
  auto& h = state().handles[handle];
  if (h && h->owns_fd && h->fd >= 0) ::close(h->fd);
  h.reset();
}

bool can_read(const OpenFile& f) { return (f.mode & 3) != kOpenWrite; }
bool can_write(const OpenFile& f) { return (f.mode & 3) != kOpenRead; }

// Opens a host file as a DOS handle. Only a regular file is a DOS file: a
// FIFO, socket or device node is refused, and opening one never waits.
Result<int> open_host(const Resolved& r, int flags, int mode) {
  if (r.escapes) return {-1, fail(kAccessDenied)};
  HostFd fd(open_beneath(r.drive, r.rel, flags | O_NONBLOCK, 0666));
  if (fd.get() < 0) return {-1, fail(errno == ENOENT ? kFileNotFound : kAccessDenied)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    return {-1, fail(kAccessDenied)};
  }
  OpenFile f;
  f.fd = fd.release();
  f.drive = r.drive;
  f.dos_path = r.dos();
  f.rel = r.rel;
  f.mode = mode;
  return new_handle(std::move(f));
}

Result<int> dry_handle(const std::string& name, int drive, int mode);

// Under a dry run, a file on the drive opened to be written: its bytes are
// read into the dry run's copy, which the handle then reads and writes.
Result<int> open_dry_copy(const Resolved& r, int mode) {
  const auto h = open_host(r, O_RDONLY, kOpenRead);
  if (!h.ok()) return h;
  std::vector<unsigned char> data;
  std::array<unsigned char, 4096> buf;
  for (ssize_t n; (n = ::read(file(h.value)->fd, buf.data(), buf.size())) > 0;) {
    data.insert(data.end(), buf.begin(), buf.begin() + n);
  }
  free_handle(h.value);
  dryrun::made_file(r.dos(), true) = std::move(data);
  return dry_handle(r.dos(), r.drive, mode);
}

// A device with nothing attached: every read and write meets "not ready",
// offered to the critical-error hook for as long as it asks for a retry.
int device_fault(bool write) {
  constexpr int kMaxRetries = 64;
  for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
    if (int err = critical(0, kCritNotReady, write, true)) return err;
  }
  return fail(kFailOnInt24);
}

// A device opened by its name.
Result<int> open_device(const Resolved& r, int mode) {
  const std::string base = upper(r.parts.back().substr(0, r.parts.back().find('.')));
  OpenFile f;
  f.dos_path = base;
  f.mode = mode;
  f.console = base == "CON";
  f.unattached = base != "CON" && base != "NUL";
  return new_handle(std::move(f));
}

// Under a dry run: a handle on the dry run's copy of a file.
Result<int> dry_handle(const std::string& name, int drive, int mode) {
  OpenFile f;
  f.drive = drive;
  f.dos_path = name;
  f.mode = mode;
  f.dry = true;
  return new_handle(std::move(f));
}

Result<int> create_file(std::string_view path, std::uint8_t attr, bool must_be_new) {
  Resolved r;
  if (int err = resolve(path, r)) {
    const std::string name = dryrun::active() ? dry_name(path) : "";
    if (err != kPathNotFound || name.empty() || !in_made_directory(name)) return {-1, err};
    dryrun::made_file(name, false);
    dryrun::note("write", name);
    return dry_handle(name, name[0] - 'A', kOpenReadWrite);
  }
  if (r.parts.empty() || r.escapes) return {-1, fail(kAccessDenied)};
  if (names_device(r)) return open_device(r, kOpenReadWrite);
  struct stat st {};
  if (r.exists && ::stat(r.host.c_str(), &st) == 0) {
    if (must_be_new) return {-1, fail(kFileExists)};
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return {-1, fail(kAccessDenied)};
  }
  if (dryrun::active() && must_be_new && dryrun::is_made_file(r.dos())) {
    return {-1, fail(kFileExists)};
  }
  if (int err = check_writable(r.drive)) return {-1, err};
  if (dryrun::active()) {
    dryrun::made_file(r.dos(), r.exists);
    dryrun::note("write", r.dos());
    return dry_handle(r.dos(), r.drive, kOpenReadWrite);
  }
  auto h = open_host(r, O_RDWR | O_CREAT | O_TRUNC, kOpenReadWrite);
  if (!h.ok()) return h;
  note_change(r.drive, r.rel);
  file(h.value)->changed = true;
  write_xattr(fd_path(file(h.value)->fd), attr);
  if (attr & kReadOnly) file(h.value)->pending_attr = attr;
  return h;
}

// A read error injected at an offset of a file on a drive.
int injected_read_error(const OpenFile& f, std::uint64_t pos, std::size_t count) {
  auto& faults = vm::machine().profile.read_errors;
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (std::toupper(it->drive) - 'A' != f.drive) continue;
    if (!it->path.empty() && upper(it->path) != f.dos_path.substr(2) &&
        upper(it->path) != f.dos_path) {
      continue;
    }
    if (it->offset < pos || it->offset >= pos + count) continue;
    const int code = it->code;
    if (it->times > 0 && --it->times == 0) faults.erase(it);
    return code;
  }
  return -1;
}

// How many of `count` bytes fit before an injected disk-full fault.
std::size_t room_before_full(int drive, std::size_t count) {
  auto& faults = vm::machine().profile.disk_full;
  const std::uint64_t written = vm::machine().bytes_written[drive];
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (std::toupper(it->drive) - 'A' != drive) continue;
    const std::uint64_t room = it->after_bytes > written ? it->after_bytes - written : 0;
    if (room >= count) continue;
    if (it->times > 0 && --it->times == 0) faults.erase(it);
    return static_cast<std::size_t>(room);
  }
  return count;
}

std::uint64_t remaining_before_full(int drive) {
  std::uint64_t room = UINT64_MAX;
  const std::uint64_t written = vm::machine().bytes_written[drive];
  for (const auto& f : vm::machine().profile.disk_full) {
    if (std::toupper(f.drive) - 'A' == drive) {
      room = std::min(room, f.after_bytes > written ? f.after_bytes - written : 0);
    }
  }
  return room;
}

// How many of `count` bytes fit on the floppy image in the file's drive.
std::size_t room_on_image(const OpenFile& f, std::size_t count) {
  const vm::Drive* d = vm::drive(f.drive);
  if (d == nullptr || !d->mounted) return count;
  struct stat st {};
  const off_t pos = ::lseek(f.fd, 0, SEEK_CUR);
  if (::fstat(f.fd, &st) != 0 || pos < 0) return count;
  return d->mounted->room_for(static_cast<std::uint64_t>(st.st_size),
                              static_cast<std::uint64_t>(pos), count);
}

// The geometry of a floppy image, its free clusters as DOS has used them.
DiskFree image_free(const image::Mount& m, std::uint64_t room) {
  const image::Geometry& g = m.geometry();
  DiskFree f;
  f.bytes_per_sector = static_cast<std::uint16_t>(g.bytes_per_sector);
  f.sectors_per_cluster = static_cast<std::uint16_t>(g.sectors_per_cluster);
  f.total_clusters = static_cast<std::uint16_t>(std::min<std::uint32_t>(g.clusters, 0xFFFF));
  f.free_clusters = static_cast<std::uint16_t>(
      std::min<std::uint64_t>({m.free_clusters(), room / g.cluster_bytes(), f.total_clusters}));
  return f;
}

// The volume label of the disk in a drive as find first gives it: the
// eleven characters as a name and an extension.
std::optional<FoundEntry> volume_entry(const vm::Drive& d) {
  if (!d.mounted || d.mounted->label().empty()) return std::nullopt;
  FoundEntry e;
  const std::string& label = d.mounted->label();
  e.name = label.size() > 8 ? label.substr(0, 8) + "." + label.substr(8) : label;
  e.attrib = kVolume;
  struct stat st {};
  if (::stat(d.mounted->image().c_str(), &st) == 0) {
    const std::uint32_t packed = pack_time(st.st_mtime);
    e.time = static_cast<std::uint16_t>(packed & 0xFFFF);
    e.date = static_cast<std::uint16_t>(packed >> 16);
  }
  return e;
}

int drive_number(int drive) {  // 0 = default, 1 = A  ->  0 = A
  return drive == 0 ? vm::machine().current_drive : drive - 1;
}

}  // namespace

Result<int> create(std::string_view path, std::uint8_t attr) {
  file_operation();
  return create_file(path, attr, false);
}

Result<int> create_new(std::string_view path, std::uint8_t attr) {
  file_operation();
  return create_file(path, attr, true);
}

Result<int> open(std::string_view path, int mode) {
  file_operation();
  if ((mode & 3) > kOpenReadWrite) return {-1, fail(kInvalidAccess)};
  if (const std::string name = made_file(path); !name.empty()) {
    return dry_handle(name, name[0] - 'A', mode & 3);
  }
  Resolved r;
  if (int err = resolve(path, r)) return {-1, err};
  if (r.escapes) return {-1, fail(kAccessDenied)};
  if (names_device(r)) return open_device(r, mode & 3);
  if (!r.exists) return {-1, fail(kFileNotFound)};
  struct stat st {};
  if (::stat(r.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {-1, fail(kAccessDenied)};
  if ((mode & 3) != kOpenRead && (st.st_mode & S_IWUSR) == 0) return {-1, fail(kAccessDenied)};
  const int flags = (mode & 3) == kOpenRead    ? O_RDONLY
                    : (mode & 3) == kOpenWrite ? O_WRONLY
                                               : O_RDWR;
  if (dryrun::active() && (mode & 3) != kOpenRead) return open_dry_copy(r, mode & 3);
  return open_host(r, flags, mode & 3);
}

int close(int handle) {
  file_operation();
  OpenFile* f = file(handle);
  if (f == nullptr) return fail(kInvalidHandle);
  if (!f->dry && f->drive >= 0 && (f->pending_time || f->pending_attr)) {
    note_change(f->drive, f->rel);
  }
  if (f->dry) {
    if (f->pending_time && !f->dry_wrote) dryrun::note("date", f->dos_path);
  } else if (f->pending_time) {
    const std::int64_t t = unpack_time(*f->pending_time);
    const struct timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    ::futimens(f->fd, times);
  }
  if (!f->dry && f->pending_attr && (*f->pending_attr & kReadOnly)) {
    struct stat st {};
    if (::fstat(f->fd, &st) == 0) {
      ::fchmod(f->fd, st.st_mode & 07777 & ~(S_IWUSR | S_IWGRP | S_IWOTH));
    }
  }
  if (f->changed && f->drive >= 0) note_written(f->dos_path, f->fd);
  free_handle(handle);
  return 0;
}

Result<std::size_t> read(int handle, std::span<std::uint8_t> buf) {
  OpenFile* f = file(handle);
  if (f == nullptr || !can_read(*f)) return {0, fail(f ? kAccessDenied : kInvalidHandle)};
  if (f->drive < 0) {
    if (f->unattached) return {0, device_fault(false)};
    const int fd = f->console ? 0 : f->fd;
    if (fd < 0) return {0, 0};
    if ((handle == 0 || f->console) && vm::machine().console_in) {
      std::size_t n = 0;
      while (n < buf.size()) {
        const int c = vm::machine().console_in();
        if (c < 0) break;
        buf[n++] = static_cast<std::uint8_t>(c);
        if (c == '\n') break;
      }
      return {n, 0};
    }
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    return {n < 0 ? 0 : static_cast<std::size_t>(n), 0};
  }
  if (int err = check_ready(f->drive)) return {0, err};
  if (f->dry) {
    const auto& data = dryrun::made_file_data(f->dos_path);
    const std::size_t at = std::min<std::size_t>(f->dry_pos, data.size());
    const std::size_t n = std::min(buf.size(), data.size() - at);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, buf.begin());
    f->dry_pos += static_cast<std::uint32_t>(n);
    return {n, 0};
  }
  // The position is asked of the host only when a read error is injected.
  if (!vm::machine().profile.read_errors.empty()) {
    const off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (int code = injected_read_error(*f, static_cast<std::uint64_t>(pos), buf.size());
        code >= 0) {
      if (int err = critical(f->drive, code, false)) return {0, err};
    }
  }
  const ssize_t n = ::read(f->fd, buf.data(), buf.size());
  if (n < 0) return {0, fail(kAccessDenied)};
  return {static_cast<std::size_t>(n), 0};
}

long PositionalReader::read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const {
  std::size_t done = 0;
  while (done < buf.size()) {
    const ssize_t n =
        ::pread(fd_.get(), buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

std::uint64_t PositionalReader::size() const {
  struct stat st {};
  return ::fstat(fd_.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::optional<PositionalReader> positional_reader(int handle) {
  OpenFile* f = file(handle);
  if (f == nullptr || !can_read(*f) || f->drive < 0 || f->dry || f->fd < 0) return std::nullopt;
  // Faults the profile injects count the calls that meet them: those reads
  // go one by one. So does a drive that is not ready, whose hook read()
  // asks.
  const vm::Profile& profile = vm::machine().profile;
  if (!profile.read_errors.empty() || !profile.not_ready.empty()) return std::nullopt;
  vm::Drive* d = vm::drive(f->drive);
  if (d == nullptr || !d->has_medium() || !vm::load_medium(*d)) return std::nullopt;
  const int fd = ::fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  return PositionalReader(fd);
}

Result<std::size_t> write(int handle, std::span<const std::uint8_t> buf) {
  file_operation();
  OpenFile* f = file(handle);
  if (f == nullptr || !can_write(*f)) return {0, fail(f ? kAccessDenied : kInvalidHandle)};
  if (f->drive < 0) {
    if (f->unattached) return {0, device_fault(true)};
    const int fd = f->console ? 1 : f->fd;
    if (fd < 0) return {buf.size(), 0};
    const bool standard = handle == 1 || handle == 2 || f->console;
    std::string_view text(reinterpret_cast<const char*>(buf.data()), buf.size());
    if (standard && vm::machine().console_out) {
      vm::machine().console_out(text);
      return {buf.size(), 0};
    }
    if (standard) vm::log_output(text);
    // The host's own terminal and files end lines with LF alone.
    std::string host;
    host.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) host += text[i];
    }
    std::size_t done = 0;
    while (done < host.size()) {
      const ssize_t n = ::write(fd, host.data() + done, host.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return {buf.size(), 0};
  }
  if (int err = check_writable(f->drive)) return {0, err};
  if (f->dry) {
    dryrun::note("write", f->dos_path);
    f->dry_wrote = true;
    // The copy keeps a file's first kDryRunKeep bytes: enough for the
    // texts a script reads back, without holding a large file in memory.
    auto& data = dryrun::made_file_data(f->dos_path);
    const std::size_t from = std::min<std::size_t>(f->dry_pos, kDryRunKeep);
    const std::size_t to = std::min<std::size_t>(f->dry_pos + buf.size(), kDryRunKeep);
    if (buf.empty() || data.size() < to) data.resize(buf.empty() ? from : to);
    std::copy_n(buf.begin(), to - from, data.begin() + static_cast<std::ptrdiff_t>(from));
    f->dry_pos += static_cast<std::uint32_t>(buf.size());
    return {buf.size(), 0};
  }
  f->changed = true;
  if (buf.empty()) {
    const off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (::ftruncate(f->fd, pos) != 0) return {0, fail(kAccessDenied)};
    note_change(f->drive, f->rel);
    return {0, 0};
  }
  const std::size_t room = room_on_image(*f, room_before_full(f->drive, buf.size()));
  std::size_t done = 0;
  while (done < room) {
    const ssize_t n = ::write(f->fd, buf.data() + done, room - done);
    if (n <= 0) break;  // the host disk is full: a short count, as DOS gives
    done += static_cast<std::size_t>(n);
  }
  vm::machine().bytes_written[f->drive] += done;
  if (done > 0) note_change(f->drive, f->rel);
  return {done, 0};
}

Result<std::uint32_t> seek(int handle, std::int32_t offset, int whence) {
  OpenFile* f = file(handle);
  if (f == nullptr) return {0, fail(kInvalidHandle)};
  if (f->drive < 0) return {0, 0};
  if (whence < 0 || whence > 2) return {0, fail(kInvalidFunction)};
  if (f->dry) {
    const std::int64_t base = whence == 0 ? 0
                              : whence == 1
                                  ? std::int64_t{f->dry_pos}
                                  : std::int64_t(dryrun::made_file_data(f->dos_path).size());
    if (base + offset < 0) return {0, fail(kInvalidFunction)};
    f->dry_pos = static_cast<std::uint32_t>(base + offset);
    return {f->dry_pos, 0};
  }
  const int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  const off_t pos = ::lseek(f->fd, offset, how);
  if (pos < 0) return {0, fail(kInvalidFunction)};
  return {static_cast<std::uint32_t>(pos), 0};
}

Result<int> dup(int handle) {
  OpenFile* f = file(handle);
  if (f == nullptr) return {-1, fail(kInvalidHandle)};
  OpenFile copy = *f;
  copy.pending_time.reset();
  copy.pending_attr.reset();
  if (f->fd >= 0) {
    copy.fd = ::fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
    copy.owns_fd = true;
    if (copy.fd < 0) return {-1, fail(kTooManyOpenFiles)};
  }
  return new_handle(std::move(copy));
}

bool is_device(int handle) {
  OpenFile* f = file(handle);
  return f != nullptr && f->drive < 0;
}

std::string handle_path(int handle) {
  OpenFile* f = file(handle);
  return f != nullptr && f->drive >= 0 ? f->dos_path : "";
}

int unlink(std::string_view path) {
  file_operation();
  if (const std::string name = made_file(path); !name.empty()) {
    dryrun::deleted_file(name);
    return 0;
  }
  Resolved r;
  if (int err = resolve(path, r)) return err;
  if (r.escapes) return fail(kAccessDenied);
  if (!r.exists || names_device(r)) return fail(kFileNotFound);
  struct stat st {};
  if (::lstat(r.host.c_str(), &st) != 0) return fail(kFileNotFound);
  if (S_ISDIR(st.st_mode)) return fail(kAccessDenied);
  if ((st.st_mode & S_IWUSR) == 0) return fail(kAccessDenied);
  if (int err = check_writable(r.drive)) return err;
  if (dryrun::active()) {
    dryrun::note("delete", r.dos());
    return 0;
  }
  const HostFd dir(open_parent(r));
  if (dir.get() < 0) return fail(kAccessDenied);
  if (::unlinkat(dir.get(), r.rel.filename().c_str(), 0) != 0) return fail(kAccessDenied);
  note_change(r.drive, r.rel);
  result::file_removed(r.dos());
  return 0;
}

namespace {

// Both names of a rename: on one drive, neither leading out of it.
int resolve_pair(std::string_view from, std::string_view to, Resolved& a, Resolved& b) {
  if (int err = resolve(from, a)) return err;
  if (int err = resolve(to, b)) return err;
  if (a.drive != b.drive) return fail(kNotSameDevice);
  if (a.escapes || b.escapes) return fail(kAccessDenied);
  return 0;
}

// Renames through the parent folders opened below the root, so that a
// folder swapped for a link since the check is not followed out of the
// drive. With `no_replace`, never onto an entry that appeared since the
// check.
int rename_below_root(const Resolved& a, const Resolved& b, bool no_replace) {
  const HostFd from_dir(open_parent(a)), to_dir(open_parent(b));
  if (from_dir.get() < 0 || to_dir.get() < 0) return fail(kAccessDenied);
  const std::string from_name = a.rel.filename(), to_name = b.rel.filename();
  int rc = -1;
  if (no_replace) {
    rc = ::renameat2(from_dir.get(), from_name.c_str(), to_dir.get(), to_name.c_str(),
                     RENAME_NOREPLACE);
  }
  if (!no_replace || (rc != 0 && errno == EINVAL)) {
    rc = ::renameat(from_dir.get(), from_name.c_str(), to_dir.get(), to_name.c_str());
  }
  return rc == 0 ? 0 : fail(kAccessDenied);
}

// A file renamed is a file changed under its new name; a folder the run made
// keeps its place in the result under its new name.
void note_renamed(const Resolved& a, const Resolved& b) {
  if (!result::recording()) return;
  result::file_removed(a.dos());
  const HostFd fd(open_beneath(b.drive, b.rel, O_PATH));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    const auto& made = result::record().directories;
    if (std::find(made.begin(), made.end(), a.dos()) == made.end()) return;
    result::directory_removed(a.dos());
    result::directory_made(b.dos());
    return;
  }
  note_written(b.dos(), fd.get());
}

}  // namespace

int rename(std::string_view from, std::string_view to) {
  file_operation();
  if (moved_made_file(from, to, false)) return 0;
  Resolved a, b;
  if (int err = resolve_pair(from, to, a, b)) return err;
  if (!a.exists || a.parts.empty()) return fail(kFileNotFound);
  if (b.exists || b.parts.empty() || names_device(b)) return fail(kAccessDenied);
  if (int err = check_writable(a.drive)) return err;
  if (dryrun::active()) {
    dryrun::note("rename", a.dos(), b.dos());
    return 0;
  }
  // DOS renames only to a new name.
  if (int err = rename_below_root(a, b, true)) return err;
  note_change(a.drive, a.rel);
  note_change(b.drive, b.rel);
  note_renamed(a, b);
  return 0;
}

int replace(std::string_view from, std::string_view to) {
  file_operation();
  if (moved_made_file(from, to, true)) return 0;
  Resolved a, b;
  if (int err = resolve_pair(from, to, a, b)) return err;
  if (!a.exists || a.parts.empty() || !b.exists || b.parts.empty()) return fail(kFileNotFound);
  if (int err = check_writable(a.drive)) return err;
  struct stat st {};
  if (::stat(b.host.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0) {
    return fail(kAccessDenied);
  }
  if (dryrun::active()) {
    dryrun::note("rename", a.dos(), b.dos());
    return 0;
  }
  if (int err = rename_below_root(a, b, false)) return err;
  note_change(a.drive, a.rel);
  note_change(b.drive, b.rel);
  note_renamed(a, b);
  return 0;
}

Result<std::uint8_t> get_attr(std::string_view path) {
  Resolved r;
  if (int err = resolve(path, r)) return {0, err};
  struct stat st {};
  if (!r.exists || r.parts.empty() || ::stat(r.host.c_str(), &st) != 0) {
    return {0, fail(kFileNotFound)};
  }
  return {host_attr(r.host, st), 0};
}

int set_attr(std::string_view path, std::uint8_t attr) {
  file_operation();
  Resolved r;
  if (int err = resolve(path, r)) return err;
  if (r.escapes) return fail(kAccessDenied);
  struct stat st {};
  if (!r.exists || r.parts.empty() || ::stat(r.host.c_str(), &st) != 0) {
    return fail(kFileNotFound);
  }
  if (attr & (kVolume | kDirectory)) return fail(kAccessDenied);
  if (int err = check_writable(r.drive)) return err;
  if (dryrun::active()) {
    dryrun::note("attrib", r.dos(), attribute_letters(attr));
    return 0;
  }
  const HostFd fd(open_beneath(r.drive, r.rel, O_PATH));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return fail(kAccessDenied);
  const std::string at = fd_path(fd.get());
  write_xattr(at, attr);
  if (!S_ISDIR(st.st_mode)) {
    if (int err = apply_readonly(at, attr & kReadOnly)) return fail(err);
  }
  return note_change(r.drive, r.rel);
}

Result<std::uint32_t> get_ftime(int handle) {
  OpenFile* f = file(handle);
  if (f == nullptr) return {0, fail(kInvalidHandle)};
  if (f->pending_time) return {*f->pending_time, 0};
  if (f->dry) return {pack_time(::time(nullptr)), 0};
  struct stat st {};
  if (f->fd < 0 || ::fstat(f->fd, &st) != 0) return {0, fail(kInvalidHandle)};
  return {pack_time(st.st_mtime), 0};
}

int set_ftime(int handle, std::uint32_t datetime) {
  file_operation();
  OpenFile* f = file(handle);
  if (f == nullptr || f->drive < 0) return fail(kInvalidHandle);
  f->pending_time = datetime;
  f->changed = true;
  return 0;
}

int mkdir(std::string_view path) {
  file_operation();
  Resolved r;
  if (int err = resolve(path, r)) {
    const std::string name = dryrun::active() ? dry_name(path) : "";
    if (!name.empty() && dryrun::is_made_directory(name)) return fail(kAccessDenied);
    if (name.empty() || !in_made_directory(name)) {
      return err == kFileNotFound ? fail(kPathNotFound) : err;
    }
    dryrun::made_directory(name);
    dryrun::note("mkdir", name);
    return 0;
  }
  if (r.exists || r.escapes || names_device(r)) return fail(kAccessDenied);
  if (dryrun::active() && dryrun::is_made_directory(r.dos())) return fail(kAccessDenied);
  if (int err = check_writable(r.drive)) return err;
  if (dryrun::active()) {
    dryrun::made_directory(r.dos());
    dryrun::note("mkdir", r.dos());
    return 0;
  }
  const HostFd dir(open_parent(r));
  if (dir.get() < 0) return fail(kAccessDenied);
  if (::mkdirat(dir.get(), r.rel.filename().c_str(), 0777) != 0) return fail(kAccessDenied);
  note_change(r.drive, r.rel);
  result::directory_made(r.dos());
  return 0;
}

int rmdir(std::string_view path) {
  file_operation();
  Resolved r;
  if (int err = resolve(path, r)) return err == kFileNotFound ? fail(kPathNotFound) : err;
  if (r.escapes) return fail(kAccessDenied);
  std::error_code ec;
  if (!r.exists || r.parts.empty() || !fs::is_directory(fs::symlink_status(r.host, ec))) {
    return fail(r.parts.empty() ? kAccessDenied : kPathNotFound);
  }
  const vm::Drive* d = vm::drive(r.drive);
  std::string joined;
  for (std::size_t i = 0; i < r.parts.size(); ++i) joined += (i ? "\\" : "") + r.parts[i];
  if (upper(d->cwd) == joined) return fail(kCurrentDirectory);
  if (int err = check_writable(r.drive)) return err;
  if (dryrun::active()) {
    dryrun::note("rmdir", r.dos());
    return 0;
  }
  const HostFd dir(open_parent(r));
  if (dir.get() < 0) return fail(kAccessDenied);
  if (::unlinkat(dir.get(), r.rel.filename().c_str(), AT_REMOVEDIR) != 0) {
    return fail(kAccessDenied);
  }
  note_change(r.drive, r.rel);
  result::directory_removed(r.dos());
  return 0;
}

int chdir(std::string_view path) {
  if (dryrun::active()) {
    // Into a directory the dry run would have made.
    const std::string name = dry_name(path);
    if (!name.empty() && dryrun::is_made_directory(name)) {
      vm::drive(name[0] - 'A')->cwd = name.substr(3);
      return 0;
    }
  }
  Resolved r;
  if (int err = resolve(path, r)) return err == kFileNotFound ? fail(kPathNotFound) : err;
  std::error_code ec;
  if (!r.exists || !fs::is_directory(r.host, ec)) return fail(kPathNotFound);
  std::string joined;
  for (std::size_t i = 0; i < r.parts.size(); ++i) joined += (i ? "\\" : "") + r.parts[i];
  vm::drive(r.drive)->cwd = joined;
  return 0;
}

Result<std::string> truename(std::string_view path) {
  Resolved r;
  if (int err = resolve(path, r)) return {"", err};
  return {r.dos(), 0};
}

Result<std::string> getcwd(int drive) {
  vm::Drive* d = vm::drive(drive_number(drive));
  if (d == nullptr) return {"", fail(kInvalidDrive)};
  if (int err = check_ready(drive_number(drive))) return {"", err};
  return {upper(d->cwd), 0};
}

int set_drive(int drive) {
  vm::Machine& m = vm::machine();
  if (vm::drive(drive) != nullptr) m.current_drive = drive;
  int last = kDefaultLastDrive;
  for (int i = 0; i < 26; ++i) {
    if (m.drives[i]) last = std::max(last, i + 1);
  }
  return last;
}

int get_drive() { return vm::machine().current_drive; }

Result<DiskFree> disk_free(int drive) {
  const int n = drive_number(drive);
  vm::Drive* d = vm::drive(n);
  if (d == nullptr) return {{}, fail(kInvalidDrive)};
  if (int err = check_ready(n)) return {{}, err};
  if (d->mounted && !d->total_bytes && !d->free_bytes) {
    return {image_free(*d->mounted, remaining_before_full(n)), 0};
  }
  std::uint64_t total = 0, avail = 0;
  if (!d->total_bytes || !d->free_bytes) {
    std::error_code ec;
    auto info = fs::space(d->root(), ec);
    if (!ec) {
      total = info.capacity;
      avail = info.available;
    }
  }
  if (d->total_bytes) total = *d->total_bytes;
  if (d->free_bytes) avail = *d->free_bytes;
  avail = std::min({avail, total, remaining_before_full(n)});
  // FAT geometry: 512-byte sectors, the smallest power-of-two cluster that
  // keeps the count within what a 16-bit FAT can hold.
  constexpr std::uint64_t kSector = 512, kMaxClusters = 65525;
  std::uint64_t spc = 1;
  while (spc < 64 && total / (kSector * spc) > kMaxClusters) spc *= 2;
  const std::uint64_t cluster = kSector * spc;
  DiskFree f;
  f.bytes_per_sector = kSector;
  f.sectors_per_cluster = static_cast<std::uint16_t>(spc);
  f.total_clusters = static_cast<std::uint16_t>(std::min(total / cluster, kMaxClusters));
  f.free_clusters =
      static_cast<std::uint16_t>(std::min<std::uint64_t>(avail / cluster, f.total_clusters));
  return {f, 0};
}

Result<int> ioctl_removable(int drive) {
  vm::Drive* d = vm::drive(drive_number(drive));
  if (d == nullptr) return {0, fail(kInvalidDrive)};
  if (d->kind == vm::DriveKind::kRemote) return {0, fail(kInvalidFunction)};
  return {d->kind == vm::DriveKind::kRemovable ? 0 : 1, 0};
}

Result<std::uint16_t> ioctl_remote(int drive) {
  vm::Drive* d = vm::drive(drive_number(drive));
  if (d == nullptr) return {0, fail(kInvalidDrive)};
  return {static_cast<std::uint16_t>(d->kind == vm::DriveKind::kRemote ? 0x1000 : 0x0000), 0};
}

int absolute_read_boot(int drive) {
  if (vm::drive(drive) == nullptr) return fail(kInvalidDrive);
  return check_ready(drive);
}

int boot_drive() {
  return std::toupper(static_cast<unsigned char>(vm::machine().profile.boot_drive)) - 'A' + 1;
}

Version version() { return {vm::machine().profile.dos_major, vm::machine().profile.dos_minor}; }

// --- Find first / next -------------------------------------------------------------

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_dos_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  const auto dot = name.find('.');
  const auto base = name.substr(0, dot);
  const auto ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  if (reads_as_utf8(name)) return false;
  for (char c : base) {
    if (!is_name_char(static_cast<unsigned char>(c))) return false;
  }
  for (char c : ext) {
    if (!is_name_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

namespace {

// Lays a name or pattern out as DOS does in a directory entry: 8 + 3
// characters padded with spaces; a '*' fills the rest of its field with '?'.
std::array<char, 11> layout(std::string_view s) {
  std::array<char, 11> out;
  out.fill(' ');
  if (s == "." || s == "..") {
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = '.';
    return out;
  }
  const auto dot = s.find('.');
  auto fill = [&](std::string_view part, std::size_t at, std::size_t width) {
    for (std::size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        for (std::size_t j = i; j < width; ++j) out[at + j] = '?';
        return;
      }
      out[at + i] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[i])));
    }
  };
  fill(s.substr(0, dot), 0, 8);
  if (dot != std::string_view::npos) fill(s.substr(dot + 1), 8, 3);
  return out;
}

// Only directories and regular files are DOS entries: a FIFO, socket or
// device node in a drive's folder is not listed, nor a file that bears a
// device's name.
bool listed(const std::string& name, const fs::path& host) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !is_device_name(name));
}

FoundEntry entry_of(const std::string& name, const fs::path& host) {
  FoundEntry e;
  e.name = name;
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0) {
    e.attrib = host_attr(host, st);
    // A file larger than a directory entry can say shows the largest size
    // it can, never its size cut to 32 bits.
    e.size = S_ISDIR(st.st_mode) ? 0
                                 : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                       static_cast<std::uint64_t>(st.st_size), 0xFFFFFFFFu));
    const std::uint32_t packed = pack_time(st.st_mtime);
    e.time = static_cast<std::uint16_t>(packed & 0xFFFF);
    e.date = static_cast<std::uint16_t>(packed >> 16);
  }
  return e;
}

void take_next(FindData& dta) { static_cast<FoundEntry&>(dta) = dta.pending[dta.next++]; }

}  // namespace

bool dos_name_matches(std::string_view pattern, std::string_view name) {
  const auto p = layout(pattern);
  const auto n = layout(name);
  for (std::size_t i = 0; i < 11; ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

int find_first(std::string_view pattern, std::uint8_t attr, FindData& dta) {
  dta = FindData{};
  Resolved r;
  if (int err = resolve(pattern, r, true)) return err;
  if (r.parts.empty()) return fail(kNoMoreFiles);
  const std::string pat = r.parts.back();
  const fs::path dir = r.host.parent_path();
  const fs::path root = vm::drive(r.drive)->root();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail(kPathNotFound);
  // Only a volume label is asked for: floppy images may have one.
  if (attr == kVolume) {
    const auto label = volume_entry(*vm::drive(r.drive));
    if (!label || !dos_name_matches(pat, label->name)) return fail(kNoMoreFiles);
    dta.pending = {*label};
    take_next(dta);
    return 0;
  }
  std::vector<FoundEntry> found;
  const bool want_dirs = attr & kDirectory;
  if (want_dirs && r.parts.size() > 1) {
    for (const char* dot : {".", ".."}) {
      if (dos_name_matches(pat, dot)) found.push_back(entry_of(dot, dir));
    }
  }
  // Of the host entries that carry one DOS name, the first in host order
  // that stays inside the root stands for it. A name without wildcards
  // looks at its own entries only.
  const Names& names = state().listings.of(dir);
  const bool wild = pat.find_first_of("*?") != std::string::npos;
  auto it = wild ? names.begin()
                 : std::lower_bound(names.begin(), names.end(), std::pair{pat, std::string()});
  const std::string* taken = nullptr;
  for (; it != names.end() && (wild || it->first == pat); ++it) {
    const auto& [name, host] = *it;
    if ((taken && *taken == name) || !dos_name_matches(pat, name)) continue;
    const fs::path p = dir / host;
    if (!leads_inside(root, p) || !listed(name, p)) continue;
    taken = &name;
    FoundEntry e = entry_of(name, p);
    if (e.attrib & (kHidden | kSystem | kDirectory) & ~attr) continue;
    found.push_back(e);
  }
  if (found.empty()) return fail(kNoMoreFiles);
  dta.pending = std::move(found);
  take_next(dta);
  return 0;
}

int find_next(FindData& dta) {
  if (dta.next >= dta.pending.size()) return fail(kNoMoreFiles);
  take_next(dta);
  return 0;
}

Result<std::string> host_path(std::string_view path) {
  Resolved r;
  if (int err = resolve(path, r)) return {"", err};
  if (!r.exists) return {"", fail(kFileNotFound)};
  return {r.host.string(), 0};
}

// --- Vectors, errors, dates ----------------------------------------------------------

std::uint32_t getvect(int number) {
  const auto off = static_cast<std::uint16_t>((number & 0xFF) * 4);
  return static_cast<std::uint32_t>(vm::peekw(0, off + 2)) << 16 | vm::peekw(0, off);
}

void setvect(int number, std::uint32_t vector) {
  const auto off = static_cast<std::uint16_t>((number & 0xFF) * 4);
  vm::pokew(0, off, static_cast<std::uint16_t>(vector & 0xFFFF));
  vm::pokew(0, static_cast<std::uint16_t>(off + 2), static_cast<std::uint16_t>(vector >> 16));
}

int extended_error() { return state().last_error; }

std::uint32_t pack_time(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    return static_cast<std::uint32_t>((0 << 9 | 1 << 5 | 1)) << 16;  // 1980-01-01
  }
  if (tm.tm_year > 80 + 127) tm.tm_year = 80 + 127;
  const std::uint32_t date =
      static_cast<std::uint32_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  const std::uint32_t time =
      static_cast<std::uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

std::int64_t unpack_time(std::uint32_t datetime) {
  std::tm tm{};
  const std::uint32_t date = datetime >> 16, time = datetime & 0xFFFF;
  tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace dos

namespace vm::internal {

void reset_dos() {
  for (int i = 0; i < dos::kHandles; ++i) dos::free_handle(i);
  dos::set_standard_handles();
  dos::state().last_error = 0;
  dos::state().listings.clear();
  dos::state().file_operations = 0;
}

}  // namespace vm::internal

/*
 * Writes output through a temporary file that is renamed into place only when complete, and keeps
 * scratch data in a file that has no lasting name. Both classes gather bytes in a buffer of up to
 * 1 MiB and send them out through write_all(). They differ in reporting: NewFile remembers its
 * first write error until commit() throws it, while Spill throws at once. The free functions at
 * the end wrap NewFile for a single write and test output paths beforehand.
 */
#include "pack/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "pack/manifest.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw PackError(what + " " + path.string() + ": " + std::strerror(error));
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 also fails, which stops the loop from spinning; callers report EIO if
    // errno is 0.
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

mode_t new_file_mode() {
  // umask can only be read by setting it, so the old mask is put back at once. A mask of 022 gives
  // mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

// Pieces are gathered up to this size before they are written.
constexpr std::size_t kWriteBuffer = 1u << 20;

NewFile::NewFile(const fs::path& path) : path_(path) {
  // Staying in the target's folder keeps the later rename within one file system.
  const std::string name = std::string(".").append(path.filename().string()).append(".XXXXXX");
  temp_ = (path.parent_path() / name).string();
  // mkstemp replaces the X's in place, so temp_ then holds the real name that commit() and the
  // destructor need.
  fd_ = ::mkstemp(temp_.data());  // a new file: O_EXCL, no link followed
  if (fd_ < 0) fail("cannot write", path, errno);
  buffer_.reserve(kWriteBuffer);
}

NewFile::~NewFile() {
  // commit() leaves fd_ at -1 whether it succeeds or throws, so only a file never committed is
  // removed here.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.c_str());
}

bool NewFile::flush() {
  if (error_ == 0 && !write_all(fd_, buffer_)) error_ = errno ? errno : EIO;
  // Cleared even after a failure: the bytes are lost, but error_ already ensures that commit()
  // will throw.
  buffer_.clear();
  return error_ == 0;
}

void NewFile::write(std::span<const std::uint8_t> bytes) {
  if (error_ != 0) return;
  if (buffer_.size() + bytes.size() > kWriteBuffer && !flush()) return;
  // The buffer is empty by now, either flushed above or never filled, so writing directly keeps
  // the bytes in order.
  if (bytes.size() >= kWriteBuffer) {
    if (!write_all(fd_, bytes)) error_ = errno ? errno : EIO;
    return;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void NewFile::commit(std::int64_t mtime) {
  // Flushing must precede futimens, as a later write would change the date again. fchmod is needed
  // because mkstemp creates the file with mode 0600.
  bool ok = flush() && ::fchmod(fd_, new_file_mode()) == 0;
  if (ok && mtime != 0) {
    const struct timespec times[2] = {{static_cast<time_t>(mtime), 0},
                                      {static_cast<time_t>(mtime), 0}};
    ok = ::futimens(fd_, times) == 0;
  }
  // Saved before close and unlink can overwrite errno; an earlier write error takes precedence.
  int error = error_ != 0 ? error_ : ok ? 0 : errno;
  const int fd = std::exchange(fd_, -1);
  // close can report a delayed write error, so it is checked before the rename exposes the file.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp_.c_str(), path_.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp_.c_str());
    fail("cannot write", path_, error);
  }
}

Spill::Spill(const fs::path& dir) : dir_(dir) {
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = (dir / ".diskpack.XXXXXX").string();
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) fail("cannot make a temporary file in", dir, errno);
    ::unlink(name.c_str());
  }
  buffer_.reserve(kWriteBuffer);
}

Spill::~Spill() {
  if (fd_ >= 0) ::close(fd_);
}

void Spill::flush() {
  // written_ moves only after a full write, so a flush repeated after a failure starts again at
  // the same offset.
  const bool ok =
      ::lseek(fd_, static_cast<off_t>(written_), SEEK_SET) >= 0 && write_all(fd_, buffer_);
  if (!ok) fail("cannot write a temporary file in", dir_, errno ? errno : EIO);
  written_ += buffer_.size();
  buffer_.clear();
}

void Spill::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // Large input passes through in pieces: 2.5 MiB into an empty buffer causes two flushes and
    // leaves 0.5 MiB buffered.
    const std::size_t n = std::min(bytes.size(), kWriteBuffer - buffer_.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    if (buffer_.size() == kWriteBuffer) flush();
  }
}

void Spill::read(std::uint64_t offset, std::span<std::uint8_t> into) {
  // pread sees only what has reached the file, so a range extending past written_ forces the
  // buffer out first.
  if (offset + into.size() > written_) flush();
  while (!into.empty()) {
    const ssize_t n = ::pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A count of 0 means the range runs past the end of the file, and is reported as EIO.
    if (n <= 0) fail("cannot read a temporary file in", dir_, n < 0 ? errno : EIO);
    into = into.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

void replace_file(const fs::path& path, std::span<const std::uint8_t> bytes, std::int64_t mtime) {
  NewFile f(path);
  f.write(bytes);
  f.commit(mtime);
}

void check_writable_file(const fs::path& path, const std::string& what) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw PackError(what + " " + path.string() + " is a folder");
    if (::access(path.c_str(), W_OK) != 0) fail("cannot write " + what, path, errno);
    return;
  }
  // Tries by creating the file and removing it again. O_EXCL ensures that the file unlinked is the
  // one made here; a dangling link at the path makes the open fail.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) fail("cannot write " + what, path, errno);
  ::close(fd);
  ::unlink(path.c_str());
}

void make_folder(const fs::path& dir, const std::string& what) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  if (fs::exists(dir, ec)) throw PackError(what + " " + dir.string() + " is not a folder");
  // Resets `ec` on success, so an error left by the tests above is not reported.
  fs::create_directories(dir, ec);
  if (ec) throw PackError("cannot make " + what + " " + dir.string() + ": " + ec.message());
}

}  // namespace pack

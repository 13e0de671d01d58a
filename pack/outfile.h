// Writing the files diskpack makes: never through a symbolic link that
// stands at the name, and never a partial file left under the name. Also
// the checks, made before any work, that a file or folder can be written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace pack {

// A new file written a piece at a time: made beside `path` under a
// temporary name, put in place by commit(), removed when it goes without.
class NewFile {
 public:
  explicit NewFile(const std::filesystem::path& path);  // throws PackError
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Adds bytes; a failure is kept for commit() to report.
  void write(std::span<const std::uint8_t> bytes);
  // Dates the file `mtime` (host seconds; 0 leaves it at now) and renames it
  // onto `path`: a link standing at `path` is replaced by the file, its
  // target is not touched. Throws PackError naming the file.
  void commit(std::int64_t mtime = 0);

 private:
  bool flush();

  std::filesystem::path path_;
  std::string temp_;
  int fd_ = -1;
  int error_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// A temporary file for what diskpack makes before it knows where it goes
// (the compressed streams, while the disks are laid out): made without a
// name in a folder given, so that nothing is left of it however the run
// ends. Bytes are added at its end and read back from where they lie.
class Spill {
 public:
  explicit Spill(const std::filesystem::path& dir);  // throws PackError
  ~Spill();
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  std::uint64_t size() const { return written_ + buffer_.size(); }
  void append(std::span<const std::uint8_t> bytes);  // throws PackError
  // Fills `into` from `offset`, which with into.size() lies within size().
  void read(std::uint64_t offset, std::span<std::uint8_t> into);  // throws PackError

 private:
  void flush();

  std::filesystem::path dir_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// Writes `bytes` to a new temporary file beside `path`, dates it `mtime`
// (host seconds; 0 leaves it at now) and renames it onto `path`: a link
// standing at `path` is replaced by the file, its target is not touched.
// Throws PackError naming the file.
void replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                  std::int64_t mtime = 0);

// Throws PackError unless `path` is a file that can be written, or names
// no file yet in a folder where one can be made. `what` names it.
void check_writable_file(const std::filesystem::path& path, const std::string& what);

// Makes the folder `dir` (with its parents) unless it is one; throws
// PackError when it is something else or cannot be made.
void make_folder(const std::filesystem::path& dir, const std::string& what);

}  // namespace pack

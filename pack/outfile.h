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

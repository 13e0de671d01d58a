#include "pack/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "install/transfer/calc_crc.h"
#include "pack/unframe.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

// Stored data is read this much at a time.
constexpr std::size_t kReadBuffer = 64u << 10;

// A file open for reading, closed when it goes.
class InFile {
 public:
  InFile() = default;
  explicit InFile(const fs::path& p) { open(p); }
  ~InFile() { close(); }
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;

  // Closes the file held, if any, and opens `p` in its place.
  void open(const fs::path& p) {
    close();
    fd_ = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  }

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Up to into.size() bytes at `offset`: the count (short only at the
  // file's end), or -1.
  long read_at(std::size_t offset, std::span<std::uint8_t> into) const {
    std::size_t done = 0;
    while (done < into.size()) {
      const ssize_t n = ::pread(fd_, into.data() + done, into.size() - done,
                                static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
};

// A library starts with a sub-file header: "RR" and its length.
bool starts_as_library(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 'R' && bytes[1] == 'R' &&
         bytes[3] == transfer::kSubFileHeaderSize;
}

bool is_disk_folder(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "DISK.ID", ec);
}

// The disk folders of a disk set, DISK1, DISK2 ... in number order.
std::vector<fs::path> disk_folders(const fs::path& outdir) {
  std::map<unsigned long, fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(outdir, ec)) {
    const std::string n = e.path().filename().string();
    if (n.size() < 5 || n.compare(0, 4, "DISK") != 0 ||
        n.find_first_not_of("0123456789", 4) != std::string::npos || n.size() > 8) {
      continue;
    }
    if (is_disk_folder(e.path())) found.emplace(std::stoul(n.substr(4)), e.path());
  }
  std::vector<fs::path> out;
  for (auto& [number, path] : found) out.push_back(path);
  return out;
}

// The files of a disk folder in name order (DISK.ID left out).
std::vector<fs::path> disk_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file(ec) && e.path().filename() != "DISK.ID") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Loader {
 public:
  std::vector<LoadedFile> files;

  void path(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return failed(p, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return folder(p);
    if (!S_ISREG(st.st_mode)) return failed(p, "not a file or a folder");
    file(p, true);
  }

 private:
  void folder(const fs::path& dir) {
    if (is_disk_folder(dir)) {
      for (const auto& f : disk_files(dir)) file(f, false);
      return;
    }
    const auto disks = disk_folders(dir);
    if (disks.empty()) return failed(dir, "a folder that is neither a disk nor holds disk folders");
    for (const auto& d : disks) folder(d);
  }

  // A file named on the command line must be a library; one found in a
  // disk folder that is not one is a plain file of the disk.
  void file(const fs::path& p, bool named) {
    std::error_code ec;
    const fs::path key = fs::weakly_canonical(p, ec);
    if (!seen_.insert(ec ? p : key).second) return;
    LoadedFile f;
    f.path = p;
    const InFile in(p);
    struct stat st {};
    std::array<std::uint8_t, 4> start{};
    long got = 0;
    if (!in.ok() || ::fstat(in.fd(), &st) != 0 || (got = in.read_at(0, start)) < 0) {
      f.error = std::string("cannot read the file: ") + std::strerror(errno);
    } else if (!starts_as_library(std::span(start).first(static_cast<std::size_t>(got)))) {
      if (!named) return;
      f.error = "not a library";
    } else {
      f.size = static_cast<std::size_t>(st.st_size);
      f.entries = read_library(
          f.size, [&](std::size_t at, std::span<std::uint8_t> into) { return in.read_at(at, into); },
          &f.error);
    }
    files.push_back(std::move(f));
  }

  void failed(const fs::path& p, const std::string& why) {
    LoadedFile f;
    f.path = p;
    f.error = why;
    files.push_back(std::move(f));
  }

  std::set<fs::path> seen_;
};

std::string missing_after(std::size_t n) {
  return "the fragments after " + std::to_string(n) + " are missing";
}

// What is wrong with the fragments of a split file, in fragment order.
std::string fragment_problem(const std::vector<Joined::Part>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const transfer::SubFileHeader& h = parts[i].entry->header;
    if (h.fragment != i + 1) {
      if (i > 0 && h.fragment == parts[i - 1].entry->header.fragment) {
        return "fragment " + std::to_string(h.fragment) + " given twice";
      }
      return "fragment " + std::to_string(h.fragment) + " without the ones before it";
    }
    const bool last = h.flags & transfer::kLastFragment;
    if (last && i + 1 < parts.size()) {
      return "fragment " + std::to_string(parts[i + 1].entry->header.fragment) + " after the last one";
    }
  }
  if (!(parts.back().entry->header.flags & transfer::kLastFragment)) return missing_after(parts.size());
  return {};
}

}  // namespace

std::vector<LoadedFile> load_libraries(const std::vector<std::filesystem::path>& paths) {
  Loader loader;
  for (const auto& p : paths) loader.path(p);
  return std::move(loader.files);
}

std::vector<Joined> join_members(const std::vector<LoadedFile>& files) {
  std::vector<Joined> out;
  std::map<std::string, std::size_t> split;  // name -> its entry in `out`
  for (const LoadedFile& f : files) {
    for (const Entry& e : f.entries) {
      if (e.status != transfer::HeaderStatus::kOk || !e.whole) continue;
      const transfer::SubFileHeader& h = e.header;
      if (h.fragment == 0) {
        out.push_back({{{&f, &e}}, {}});
        continue;
      }
      const auto [it, fresh] = split.emplace(h.name, out.size());
      if (fresh) out.push_back({});
      out[it->second].parts.push_back({&f, &e});
    }
  }
  for (const auto& [name, index] : split) {
    auto& parts = out[index].parts;
    std::stable_sort(parts.begin(), parts.end(), [](const Joined::Part& a, const Joined::Part& b) {
      return a.entry->header.fragment < b.entry->header.fragment;
    });
    out[index].problem = fragment_problem(parts);
  }
  return out;
}

namespace {

// The stored data of a file's fragments, each read from its library file.
class StoredData {
 public:
  explicit StoredData(const Joined& j) : parts_(j.parts) {
    for (const Joined::Part& p : parts_) sizes_.push_back(p.entry->header.stored_size);
  }

  std::span<const std::uint32_t> sizes() const { return sizes_; }

  // Fragment k's bytes from `pos` on; the count, or -1.
  long read(std::size_t k, std::size_t pos, std::span<std::uint8_t> into) {
    if (k != open_) {
      file_.open(parts_[k].file->path);
      open_ = k;
    }
    if (!file_.ok()) return -1;
    return file_.read_at(parts_[k].entry->data + pos, into);
  }

  // Whether every fragment's stored data has the CRC its header gives; a
  // fragment that cannot be read has not.
  bool crcs_hold() {
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      std::uint16_t crc = transfer::kCrcInit;
      if (!each_piece(k, [&](std::span<const std::uint8_t> d) { crc = transfer::updcrc(crc, d); }) ||
          crc != parts_[k].entry->header.stored_crc) {
        return false;
      }
    }
    return true;
  }

  // Hands fragment k's stored data to `sink` a buffer at a time; false
  // when it cannot be read.
  bool each_piece(std::size_t k, const Sink& sink) {
    buffer_.resize(kReadBuffer);
    for (std::size_t pos = 0; pos < sizes_[k];) {
      const std::size_t n = std::min<std::size_t>(kReadBuffer, sizes_[k] - pos);
      if (read(k, pos, std::span(buffer_).first(n)) != static_cast<long>(n)) return false;
      sink(std::span(buffer_).first(n));
      pos += n;
    }
    return true;
  }

 private:
  const std::vector<Joined::Part>& parts_;
  std::vector<std::uint32_t> sizes_;
  std::vector<std::uint8_t> buffer_;
  InFile file_;
  std::size_t open_ = ~std::size_t{0};
};

// Hands data to a second thread in batches, which runs `consume` over
// them in order: the CRC of the output and its writing then overlap the
// decoding. Two batches: one filled while the other is consumed.
class Handoff {
 public:
  explicit Handoff(Sink consume)
      : consume_(std::move(consume)), worker_([this](std::stop_token stop) { run(stop); }) {
    for (auto& b : batch_) b.reserve(kBatch);
  }
  ~Handoff() {
    {
      const std::lock_guard lock(mutex_);
      worker_.request_stop();
    }
    changed_.notify_all();
  }
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  void put(std::span<const std::uint8_t> d) {
    std::vector<std::uint8_t>& b = batch_[filling_];
    b.insert(b.end(), d.begin(), d.end());
    if (b.size() >= kBatch) pass_on();
  }

  // Consumes what is left; returns once all of it is consumed.
  void finish() {
    if (!batch_[filling_].empty()) pass_on();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !full_[0] && !full_[1]; });
  }

 private:
  static constexpr std::size_t kBatch = 256u << 10;

  void pass_on() {
    std::unique_lock lock(mutex_);
    full_[filling_] = true;
    filling_ ^= 1;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !full_[filling_]; });
  }

  void run(const std::stop_token& stop) {
    for (std::size_t next = 0;; next ^= 1) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return full_[next] || stop.stop_requested(); });
        if (!full_[next]) return;
      }
      consume_(batch_[next]);
      batch_[next].clear();
      const std::lock_guard lock(mutex_);
      full_[next] = false;
      changed_.notify_all();
    }
  }

  Sink consume_;
  std::array<std::vector<std::uint8_t>, 2> batch_;
  std::array<bool, 2> full_{};
  std::size_t filling_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::jthread worker_;  // last: stopped and joined before the members it uses go
};

}  // namespace

std::string unpack_joined(const Joined& j, const Sink& sink) {
  if (!j.problem.empty()) return j.problem;
  const transfer::SubFileHeader& h = j.header();
  StoredData stored(j);
  if (!stored.crcs_hold()) return "stored data CRC error";
  std::uint32_t length = 0;
  std::uint16_t crc = transfer::kCrcInit;
  Handoff handoff([&](std::span<const std::uint8_t> d) {
    length += static_cast<std::uint32_t>(d.size());
    crc = transfer::updcrc(crc, d);
    sink(d);
  });
  const Sink checked = [&](std::span<const std::uint8_t> d) { handoff.put(d); };
  const unsigned method = h.method & 0xFF;
  if (method == transfer::kStored || method == transfer::kStored9) {
    if (j.parts.size() != 1) return "a stored member cannot be split";
    if (!stored.each_piece(0, checked)) return "cannot read the file";
  } else if (method == transfer::kCompressed) {
    for (const Joined::Part& p : j.parts) {
      if ((p.entry->header.method & 0xFF) != transfer::kCompressed)
        return "Unknown compression technique";
    }
    const FragmentRead read = [&](std::size_t k, std::size_t pos, std::span<std::uint8_t> into) {
      return stored.read(k, pos, into);
    };
    const std::string error = press_fragments(stored.sizes(), read, h.size, checked);
    if (!error.empty()) return error;
  } else {
    return "unknown method " + std::to_string(method);
  }
  handoff.finish();
  if (length != h.size) return "length differs";
  if (crc != h.crc) return "data CRC error";
  return {};
}

}  // namespace pack

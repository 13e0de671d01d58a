#include "pack/reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "install/transfer/calc_crc.h"
#include "pack/unframe.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

// A library starts with a sub-file header: "RR" and its length.
bool starts_as_library(const std::vector<std::uint8_t>& bytes) {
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
    std::ifstream in(p, std::ios::binary);
    if (!in) {
      f.error = std::string("cannot read the file: ") + std::strerror(errno);
    } else {
      f.bytes.assign(std::istreambuf_iterator<char>(in), {});
      if (in.bad()) f.error = "cannot read the file";
    }
    if (f.error.empty() && !starts_as_library(f.bytes)) {
      if (!named) return;
      f.error = "not a library";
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
std::string fragment_problem(const std::vector<const Entry*>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const transfer::SubFileHeader& h = parts[i]->header;
    if (h.fragment != i + 1) {
      if (i > 0 && h.fragment == parts[i - 1]->header.fragment) {
        return "fragment " + std::to_string(h.fragment) + " given twice";
      }
      return "fragment " + std::to_string(h.fragment) + " without the ones before it";
    }
    const bool last = h.flags & transfer::kLastFragment;
    if (last && i + 1 < parts.size()) {
      return "fragment " + std::to_string(parts[i + 1]->header.fragment) + " after the last one";
    }
  }
  if (!(parts.back()->header.flags & transfer::kLastFragment)) return missing_after(parts.size());
  return {};
}

}  // namespace

std::vector<LoadedFile> load_libraries(const std::vector<std::filesystem::path>& paths) {
  Loader loader;
  for (const auto& p : paths) loader.path(p);
  // Entries point into the bytes: read the libraries once the list is complete.
  for (LoadedFile& f : loader.files) {
    if (f.error.empty()) f.entries = read_library(f.bytes, &f.error);
  }
  return std::move(loader.files);
}

std::vector<Joined> join_members(const std::vector<LoadedFile>& files) {
  std::vector<Joined> out;
  std::map<std::string, std::size_t> split;  // name -> its entry in `out`
  for (const LoadedFile& f : files) {
    for (const Entry& e : f.entries) {
      if (e.status != transfer::HeaderStatus::kOk || e.stored.size() != e.header.stored_size)
        continue;
      const transfer::SubFileHeader& h = e.header;
      if (h.fragment == 0) {
        out.push_back({{&e}, {}});
        continue;
      }
      const auto [it, fresh] = split.emplace(h.name, out.size());
      if (fresh) out.push_back({});
      out[it->second].parts.push_back(&e);
    }
  }
  for (const auto& [name, index] : split) {
    auto& parts = out[index].parts;
    std::stable_sort(parts.begin(), parts.end(), [](const Entry* a, const Entry* b) {
      return a->header.fragment < b->header.fragment;
    });
    out[index].problem = fragment_problem(parts);
  }
  return out;
}

std::string unpack_joined(const Joined& j, std::vector<std::uint8_t>* out) {
  if (!j.problem.empty()) return j.problem;
  const transfer::SubFileHeader& h = j.parts.front()->header;
  out->clear();
  for (const Entry* e : j.parts) {
    if (!e->stored_crc_ok) return "stored data CRC error";
  }
  const unsigned method = h.method & 0xFF;
  if (method == transfer::kStored || method == transfer::kStored9) {
    if (j.parts.size() != 1) return "a stored member cannot be split";
    out->assign(j.parts.front()->stored.begin(), j.parts.front()->stored.end());
  } else if (method == transfer::kCompressed) {
    std::vector<std::span<const std::uint8_t>> fragments;
    for (const Entry* e : j.parts) {
      if ((e->header.method & 0xFF) != transfer::kCompressed)
        return "Unknown compression technique";
      fragments.push_back(e->stored);
    }
    out->reserve(h.size);
    const std::string error = press_fragments(
        fragments, h.size,
        [&](std::span<const std::uint8_t> d) { out->insert(out->end(), d.begin(), d.end()); });
    if (!error.empty()) return error;
  } else {
    return "unknown method " + std::to_string(method);
  }
  if (out->size() != h.size) return "length differs";
  if (transfer::updcrc(transfer::kCrcInit, *out) != h.crc) return "data CRC error";
  return {};
}

}  // namespace pack

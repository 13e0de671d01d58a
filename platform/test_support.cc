/*
 * Gives tests real host folders to work on. A TempDir makes its own folder, file() and dir() fill
 * it by names relative to it, and the destructor takes the whole tree away. The drive builders
 * turn such folders into drive specs for a machine.
 */
#include "platform/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and path_ is set only
  // afterwards.
  std::string tmpl = (fs::temp_directory_path() / "diskset-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overloads keep a failed cleanup from throwing out of the destructor.
  std::error_code ec;
  // Read-only files and folders must be writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

fs::path TempDir::file(const std::string& name, const std::string& data) const {
  const fs::path p = path_ / name;
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the path is returned.
  std::ofstream(p, std::ios::binary) << data;
  return p;
}

fs::path TempDir::dir(const std::string& name) const {
  const fs::path p = path_ / name;
  fs::create_directories(p);
  return p;
}

vm::DriveSpec fixed_drive(char letter, const fs::path& dir) {
  vm::DriveSpec d;
  d.letter = letter;
  d.media = {dir.string()};
  return d;
}

vm::DriveSpec removable_drive(char letter, std::vector<std::string> media) {
  vm::DriveSpec d;
  d.letter = letter;
  d.kind = vm::DriveKind::kRemovable;
  d.media = std::move(media);
  return d;
}

fs::path bin_dir() {
  const char* b = std::getenv("DISKSET_BIN");
  return b ? fs::path(b) : fs::current_path();
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

}  // namespace testing_support

// Helpers for tests of the virtual machine: temporary host folders that
// are removed afterwards, and a machine booted on them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/profile.h"

namespace testing_support {

// A temporary host folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Makes a file (and its folders) with the given bytes.
  std::filesystem::path file(const std::string& name, const std::string& data = "") const;
  std::filesystem::path dir(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// A fixed drive mapped to a folder.
vm::DriveSpec fixed_drive(char letter, const std::filesystem::path& dir);
// A removable drive holding `media` (host folders; "" is an empty slot).
vm::DriveSpec removable_drive(char letter, std::vector<std::string> media);

// Where the programs are built (DISKSET_BIN, which the test runner sets).
std::filesystem::path bin_dir();

// Reads a host file whole.
std::string slurp(const std::filesystem::path& file);

}  // namespace testing_support

// Reading library files for `diskpack list`, `test` and `extract`: the
// members of the files and disk folders given, with the fragments of split
// files joined by name and fragment number, whatever order they came in.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pack/library.h"

namespace pack {

struct LoadedFile {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
  std::vector<Entry> entries;
  std::string error;  // not a library, a bad header, data past the end, or unreadable
};

// Loads what the paths name: a file as it is; a disk folder (one holding
// DISK.ID): the library files on it in name order (its plain files are
// passed over); a folder of disk folders (OUTDIR): DISK1, DISK2 ... in
// number order. A file reached twice is loaded once. A path that is
// neither a file nor a folder, and a file that is not a library, carry
// their error.
std::vector<LoadedFile> load_libraries(const std::vector<std::filesystem::path>& paths);

// One whole file: a member, or the fragments of a split file in fragment
// order.
struct Joined {
  std::vector<const Entry*> parts;
  std::string problem;  // fragments missing or given twice
};

std::vector<Joined> join_members(const std::vector<LoadedFile>& files);

// The file's data, checked against its CRC; "" or what is wrong.
std::string unpack_joined(const Joined& j, std::vector<std::uint8_t>* out);

}  // namespace pack

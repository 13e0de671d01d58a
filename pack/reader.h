// Reading library files for `diskpack list`, `test` and `extract`: the
// members of the files given, with the fragments of split files joined in
// the order the files were given.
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
  std::string error;  // a bad header, data past the end, or unreadable
};

std::vector<LoadedFile> load_libraries(const std::vector<std::filesystem::path>& paths);

// One whole file: a member, or the fragments of a split file.
struct Joined {
  std::vector<const Entry*> parts;
  std::string problem;  // fragments missing or out of order
};

std::vector<Joined> join_members(const std::vector<LoadedFile>& files);

// The file's data, checked against its CRC; "" or what is wrong.
std::string unpack_joined(const Joined& j, std::vector<std::uint8_t>* out);

}  // namespace pack

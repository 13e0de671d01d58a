// Reading library files for `diskpack list`, `test` and `extract`: the
// members of the files and disk folders given, with the fragments of split
// files joined by name and fragment number, whatever order they came in.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pack/library.h"
#include "pack/unframe.h"

namespace pack {

// A library file: its size and members, read from their headers.
struct LoadedFile {
  std::filesystem::path path;
  std::size_t size = 0;
  std::vector<Entry> entries;
  std::string error;  // not a library, a bad header, data past the end, or unreadable
};

// Loads what the paths name: a file as it is; a disk folder (one holding
// DISK.ID): the library files on it in name order (its plain files are
// passed over); a folder of disk folders (OUTDIR): DISK1, DISK2 ... in
// number order. A file reached twice is loaded once. A path that is
// neither a file nor a folder, and a file that is not a library, carry
// their error. Only the headers are read.
std::vector<LoadedFile> load_libraries(const std::vector<std::filesystem::path>& paths);

// One whole file: a member, or the fragments of a split file in fragment
// order.
struct Joined {
  struct Part {
    const LoadedFile* file;
    const Entry* entry;
  };
  std::vector<Part> parts;
  std::string problem;  // fragments missing or given twice

  const transfer::SubFileHeader& header() const { return parts.front().entry->header; }
};

std::vector<Joined> join_members(const std::vector<LoadedFile>& files);

// Unpacks the file into `sink` a piece at a time, reading its stored data
// through a buffer of fixed size: first every stored-data CRC is checked,
// then the data is decoded (by the installer's decoder) and checked against
// its length and CRC. "" or what is wrong; the sink may have been given
// data of a file that turns out wrong.
std::string unpack_joined(const Joined& j, const Sink& sink);

}  // namespace pack

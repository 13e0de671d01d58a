// Lays a manifest's files out on disks: plain files, library files and
// standalone compressed files, splitting a compressed file that does not fit
// so that it continues as the first member of the first library of the next
// disk. Writes the disk folders and the script's @DefineDisk blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "pack/library.h"
#include "pack/manifest.h"
#include "pack/outfile.h"

namespace pack {

// One entry of a disk's script block; a library's entries are its members.
struct ScriptEntry {
  std::string name;
  std::uint32_t size = 0;
  std::uint16_t crc = 0;
  bool decompress = false;    // a standalone compressed file
  bool continuation = false;  // a later fragment: named only
};

// A source's bytes as they are (a plain file, a stored member), read when
// the disk is written and checked then against what was planned.
struct SourceBytes {
  std::filesystem::path path;
  std::uint32_t size = 0;
  std::uint16_t crc = 0;
};

// Bytes [begin, end) of a compressed file's stream, framed in blocks. The
// stream lies in the set's spill at `offset`, `length` bytes, and ends in
// the zero byte after them that the installer's reader fetches ahead.
struct StreamBytes {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// One piece of a disk file: a member's header (none for a plain file) and
// where its bytes come from.
struct Piece {
  std::vector<std::uint8_t> header;
  std::variant<SourceBytes, StreamBytes> bytes;
};

struct DiskFile {
  std::string name;
  std::vector<Piece> pieces;
  std::uint64_t size = 0;  // of all the pieces
  std::int64_t mtime = 0;  // host seconds; 0: now
  bool library = false;
  std::vector<ScriptEntry> entries;  // the file itself, or the library's members
};

struct Disk {
  std::string label;
  std::vector<DiskFile> files;  // in the order the script lists them
  std::uint64_t used = 0;       // DISK.ID included, in whole clusters
};

struct DiskSet {
  std::string name;
  std::string version;
  DiskFormat format;
  std::vector<Disk> disks;
  // Host seconds: the date of what diskpack makes (DISK.ID, libraries,
  // volume labels). SOURCE_DATE_EPOCH when it is set, else the newest
  // date of the sources, so that the same sources give the same disks.
  std::int64_t made = 0;
  std::vector<std::string> notes;  // what the user should hear of the layout
  std::shared_ptr<Spill> spill;    // the compressed streams
};

using Progress = std::function<void(const std::string& what)>;

// Compresses the files and lays them out; the streams are kept in a spill
// made in `spill_dir`, so that the plan holds no file's bytes. Throws
// PackError for what a disk cannot hold, names that are not 8.3 and two
// files with one output name.
DiskSet plan_disks(const Manifest& m, const std::filesystem::path& spill_dir,
                   const Progress& progress);

std::string disk_id(const DiskSet& set, const Disk& disk);

// Checks, before any work, that OUTDIR is a folder (making it when it is
// not there) and that every DISKn in it is a disk folder of an earlier run,
// not a symbolic link nor anything else. Throws PackError.
void check_outdir(const std::filesystem::path& outdir);

// Writes OUTDIR/DISK1, DISK2 ...; replaces such folders left by an earlier
// run. Throws PackError, also for a source that changed since it was planned.
void write_disk_set(const DiskSet& set, const std::filesystem::path& outdir);

// The @DefineDisk blocks for INSTALL.DAT.
std::string disk_script(const DiskSet& set);

// The table of disks: label, files, used, free.
std::string disk_table(const DiskSet& set);

}  // namespace pack

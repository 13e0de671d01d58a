// The RAM staging area: copy_file reads uncompressed files into it and
// keeps a staged copy of each file record; flush_ram writes what is staged
// to the output drive, one output file after another, dates each file and,
// when the project asks for it, verifies it. A file larger than the area is
// written in several passes, its output staying open in between.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct Project;
struct FileRecord;

// The RAM staging buffer and the CRC buffer, allocated by the program at
// start-up (`get_mem`) and released at the end (`free_mem`).
inline constexpr std::size_t crc_block = 4096;
struct Staging {
  std::span<std::uint8_t> iobuf;
  std::size_t avail = 0, base = 0, max_ram = 0;  // offsets into `iobuf`
  std::span<std::uint8_t> crc_buf;
};
Staging& staging();

// The staged records, in the order they were staged.
std::vector<FileRecord>& staged_files();

// Writes out what is staged, from the first record on, up to the first
// record whose bytes have not been read yet.
void flush_ram(Project& project);

// Empties the staging list and the area.
void empty_staging();
// After a flush while the last staged record is still being read: keeps
// that record alone (when it is not finished) at the start of the area.
void keep_unfinished_record();

// Sets an output file's date and time, retrying on demand.
void set_output_date(int handle, std::uint32_t datetime, const std::string& path);

// Releases a staged record's texts.
void free_file(FileRecord& record);

// Forgets the staged records and the open output (tests).
void reset_flushram();

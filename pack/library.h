// Library files as diskpack writes and reads them: members made of a 41-byte
// sub-file header and their stored data, compressed data framed in blocks,
// and split files whose fragments continue on the next disks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "install/transfer/libhdr.h"

namespace pack {

// A file compressed once: the bit stream with the byte after its last bit
// that the installer's reader fetches ahead, not yet framed.
struct Compressed {
  std::vector<std::uint8_t> stream;
  std::uint32_t size = 0;  // uncompressed
  std::uint16_t crc = 0;   // CRC-16 of the uncompressed data
};

Compressed compress(std::span<const std::uint8_t> data);

// One member: its header and its stored bytes (framed when compressed).
struct Member {
  transfer::SubFileHeader header;
  std::vector<std::uint8_t> stored;
};

// The header of a stored member of `size` bytes with CRC `crc`.
transfer::SubFileHeader stored_header(const std::string& name, std::uint32_t datetime,
                                      std::uint32_t size, std::uint16_t crc);

// The header of a compressed member (a fragment of a file of `size` bytes
// with CRC `crc`, 0 for the whole file) whose stored bytes, framed, are
// `stored_size` long with CRC `stored_crc`.
transfer::SubFileHeader compressed_header(const std::string& name, std::uint32_t datetime,
                                          std::uint32_t size, std::uint16_t crc,
                                          std::uint32_t stored_size, std::uint16_t stored_crc,
                                          std::uint16_t fragment, bool last);

Member stored_member(const std::string& name, std::uint32_t datetime,
                     std::span<const std::uint8_t> data);

// A compressed member from stream bytes [begin, end) of `c`; `fragment` 0
// for a whole file. Every fragment carries the whole file's length and CRC.
Member compressed_member(const std::string& name, std::uint32_t datetime, const Compressed& c,
                         std::size_t begin, std::size_t end, std::uint16_t fragment, bool last);

void append_member(std::vector<std::uint8_t>& library, const Member& m);

// One member as found in a library file. Its stored data is not read.
struct Entry {
  std::size_t offset = 0;  // of its header
  transfer::HeaderStatus status = transfer::HeaderStatus::kOk;
  transfer::SubFileHeader header;
  std::size_t data = 0;  // where its stored data starts
  bool whole = false;    // the stored data lies within the file
};

// Reads up to into.size() bytes of a file at `offset`; the count, 0 at its
// end, or -1 when it cannot be read.
using ReadAt = std::function<long(std::size_t offset, std::span<std::uint8_t> into)>;

// Walks the members of a file of `size` bytes; stops after a bad header or
// stored data that runs past the end (`error` says which; that entry is
// listed last, with its bad status or not whole).
std::vector<Entry> read_library(std::size_t size, const ReadAt& read_at, std::string* error);

// The same for a file held in memory.
std::vector<Entry> read_library(std::span<const std::uint8_t> file, std::string* error);

// DOS date and time of a host time (local time, 2-second steps, 1980 at the earliest).
std::uint32_t dos_datetime(std::int64_t unix_seconds);
std::string format_dos_datetime(std::uint32_t datetime);
// The host time (local) of a DOS date and time.
std::int64_t unix_time(std::uint32_t datetime);

}  // namespace pack

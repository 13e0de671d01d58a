// The 41-byte sub-file header of library files: layout, writing, reading and
// checking. Pure format code: no file access, no messages on any screen.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace transfer {

inline constexpr std::size_t kSubFileHeaderSize = 41;
inline constexpr std::uint8_t kRecordType = 1;
inline constexpr std::size_t kMemberNameField = 13;     // 8.3 name, NUL padded
inline constexpr std::uint16_t kLastFragment = 0x0001;  // bit of `flags`

enum Method : std::uint8_t { kStored = 1, kStored9 = 9, kCompressed = 11 };

struct SubFileHeader {
  std::uint8_t type = kRecordType;
  std::uint8_t length = kSubFileHeaderSize;
  std::uint32_t datetime = 0;     // DOS packed: time low word, date high word
  std::uint32_t stored_size = 0;  // bytes after the header, block CRCs included
  std::uint32_t size = 0;         // uncompressed length (whole file on fragment 1)
  std::uint16_t stored_crc = 0;
  std::uint16_t crc = 0;
  std::uint16_t fragment = 0;  // 0 unsplit, else 1, 2, 3 ...
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // only the low byte counts
  std::string name;          // at most 13 characters
};

// The outcome of reading a header; each failure has its own message.
enum class HeaderStatus { kOk, kNoHeader, kTruncated, kUnknownType, kBadCrc };

using HeaderBytes = std::array<std::uint8_t, kSubFileHeaderSize>;

// Lays the header out; the header CRC is computed here. The name must fit
// the 13-byte field.
HeaderBytes encode_header(const SubFileHeader& h);

// Reads a header from `bytes` as read from the file: fewer than 41 bytes is a
// short read, whose missing bytes count as 0. `out` receives the type and the
// length always, the other fields only when the header is valid.
HeaderStatus decode_header(std::span<const std::uint8_t> bytes, SubFileHeader* out);

// The message for a failed header ("Unknown record type %d\n" carries the type).
std::string header_message(HeaderStatus status, int type);

// A member name that may become part of an output path: no drive, no slash or
// backslash, not made of dots only, not empty, no control characters, not
// a DOS device (CON, NUL.TXT ...), which no file may be named.
bool is_plain_member_name(std::string_view name);

// A DOS 8.3 name: 1-8 characters, optionally "." and 1-3 more, none of them
// a character DOS forbids in names.
bool is_8_3_name(std::string_view name);

}  // namespace transfer

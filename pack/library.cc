/*
 * Turns data into library members, joins members into one run of bytes, and walks such a run back
 * into a list of entries. A file is compressed once; ranges of that one stream are then framed as
 * members, each header being built from the framed bytes. Header and stored data are laid end to
 * end with nothing between, and the reader relies on that, since the stored size in one header is
 * what leads it to the next. The remaining functions convert between host time and the packed
 * 32-bit DOS date and time.
 */
#include "pack/library.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "install/transfer/calc_crc.h"
#include "pack/frame.h"
#include "pack/lh5enc.h"

namespace pack {

using transfer::kCrcInit;
using transfer::updcrc;

namespace {

Compressed finish(std::vector<std::uint8_t> stream, std::span<const std::uint8_t> data) {
  Compressed c;
  c.stream = std::move(stream);
  // Belongs to the stream from here on, so the range cut for the last fragment must reach
  // c.stream.size() to include it.
  c.stream.push_back(0);
  c.size = static_cast<std::uint32_t>(data.size());
  // Length and CRC come from the input, not the stream, because unpack_joined() checks them
  // against what it decodes.
  c.crc = updcrc(kCrcInit, data);
  return c;
}

}  // namespace

Compressed compress(std::span<const std::uint8_t> data) { return finish(lh5_encode(data), data); }

transfer::SubFileHeader stored_header(const std::string& name, std::uint32_t datetime,
                                      std::uint32_t size, std::uint16_t crc) {
  transfer::SubFileHeader h;
  h.datetime = datetime;
  h.stored_size = h.size = size;
  h.stored_crc = h.crc = crc;
  h.flags = transfer::kLastFragment;
  h.method = transfer::kStored;
  h.name = name;
  return h;
}

transfer::SubFileHeader compressed_header(const std::string& name, std::uint32_t datetime,
                                          std::uint32_t size, std::uint16_t crc,
                                          std::uint32_t stored_size, std::uint16_t stored_crc,
                                          std::uint16_t fragment, bool last) {
  transfer::SubFileHeader h;
  h.datetime = datetime;
  h.stored_size = stored_size;
  h.size = size;
  h.stored_crc = stored_crc;
  h.crc = crc;
  h.fragment = fragment;
  // Left at 0 on the final fragment, this would make fragment_problem() report that later
  // fragments are missing.
  h.flags = last ? transfer::kLastFragment : 0;
  h.method = transfer::kCompressed;
  h.name = name;
  return h;
}

Member stored_member(const std::string& name, std::uint32_t datetime,
                     std::span<const std::uint8_t> data) {
  Member m;
  m.stored.assign(data.begin(), data.end());
  m.header = stored_header(name, datetime, static_cast<std::uint32_t>(data.size()),
                           updcrc(kCrcInit, data));
  return m;
}

Member compressed_member(const std::string& name, std::uint32_t datetime, const Compressed& c,
                         std::size_t begin, std::size_t end, std::uint16_t fragment, bool last) {
  Member m;
  // Needs begin <= end <= c.stream.size(). Framing comes first because the header's stored size
  // and CRC describe the framed bytes.
  m.stored = frame_blocks(std::span(c.stream).subspan(begin, end - begin));
  m.header =
      compressed_header(name, datetime, c.size, c.crc, static_cast<std::uint32_t>(m.stored.size()),
                        updcrc(kCrcInit, m.stored), fragment, last);
  return m;
}

void append_member(std::vector<std::uint8_t>& library, const Member& m) {
  // The header's stored_size must equal m.stored.size(), or read_library() would look for the next
  // header at the wrong offset.
  const auto h = transfer::encode_header(m.header);
  library.insert(library.end(), h.begin(), h.end());
  library.insert(library.end(), m.stored.begin(), m.stored.end());
}

std::vector<Entry> read_library(std::size_t size, const ReadAt& read_at, std::string* error) {
  std::vector<Entry> entries;
  error->clear();
  std::size_t at = 0;
  std::array<std::uint8_t, transfer::kSubFileHeaderSize> header{};
  while (at < size) {
    Entry e;
    e.offset = at;
    const std::size_t want = std::min(size - at, header.size());
    const long got = read_at(at, std::span(header).first(want));
    // A short count is treated like -1: the walk ends and no entry is listed for this offset.
    if (got != static_cast<long>(want)) {
      *error = "cannot read the file";
      break;
    }
    e.status = transfer::decode_header(std::span(header).first(want), &e.header);
    // After this check kOk implies a complete header, so `data` below is at most `size` and `size
    // - data` cannot wrap.
    if (e.status == transfer::HeaderStatus::kOk && want < transfer::kSubFileHeaderSize) {
      e.status = transfer::HeaderStatus::kTruncated;
    }
    if (e.status != transfer::HeaderStatus::kOk) {
      *error = transfer::header_message(e.status, e.header.type);
      entries.push_back(e);
      break;
    }
    const std::size_t data = at + transfer::kSubFileHeaderSize;
    // With size 100 and a header at 0, data starts at 41 and 59 bytes remain: a stored size of 59
    // passes and ends the walk, 60 is refused.
    if (e.header.stored_size > size - data) {
      *error = "stored data of " + e.header.name + " runs past the end of the file";
      // The status is still kOk here, so callers must test `whole` as well, as join_members()
      // does.
      entries.push_back(e);
      break;
    }
    e.data = data;
    e.whole = true;
    entries.push_back(e);
    at = data + e.header.stored_size;
  }
  return entries;
}

std::vector<Entry> read_library(std::span<const std::uint8_t> file, std::string* error) {
  return read_library(
      file.size(),
      [&](std::size_t offset, std::span<std::uint8_t> into) {
        // Clamping the offset keeps the subtraction from wrapping; a range that crosses the end
        // gives a short count.
        const std::size_t n = std::min(into.size(), file.size() - std::min(offset, file.size()));
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
        return static_cast<long>(n);
      },
      error);
}

std::uint32_t dos_datetime(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) return (1u << 5 | 1u) << 16;  // 1 January 1980
  // The year field has seven bits, so later years become 2107 while month, day and time stay as
  // they are.
  if (tm.tm_year > 80 + 127) tm.tm_year = 80 + 127;
  const unsigned date =
      static_cast<unsigned>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  const unsigned time = static_cast<unsigned>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  // For example, 2024-03-15 13:45:30 packs to date 44<<9 | 3<<5 | 15 = 0x586F and time 13<<11 |
  // 45<<5 | 15 = 0x6DAF, giving 0x586F6DAF.
  return date << 16 | time;
}

std::int64_t unix_time(std::uint32_t datetime) {
  const unsigned date = datetime >> 16;
  const unsigned time = datetime & 0xFFFF;
  std::tm tm{};
  tm.tm_year = static_cast<int>(80 + (date >> 9));
  tm.tm_mon = static_cast<int>((date >> 5) & 15) - 1;
  tm.tm_mday = static_cast<int>(date & 31);
  tm.tm_hour = static_cast<int>(time >> 11);
  tm.tm_min = static_cast<int>((time >> 5) & 63);
  tm.tm_sec = static_cast<int>((time & 31) * 2);
  // Lets mktime work out whether daylight saving applied, since the DOS value does not record it.
  tm.tm_isdst = -1;
  // mktime normalises fields out of range: a datetime of 0 has month 0 and day 0 and becomes 30
  // November 1979.
  return static_cast<std::int64_t>(std::mktime(&tm));
}

std::string format_dos_datetime(std::uint32_t datetime) {
  const unsigned date = datetime >> 16;
  const unsigned time = datetime & 0xFFFF;
  char buf[32];
  // Fields are printed as stored, without normalising, so 0 gives "1980-00-00 00:00:00".
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9),
                (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return buf;
}

}  // namespace pack

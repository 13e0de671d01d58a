/*
 * Writes and parses LHA archives held in memory. The writer puts a freshly built header before
 * each ready-made stream, and the reader steps from header to header, working out where the data
 * starts by the rules of each header level. Both use the same little-endian helpers, and the
 * streams themselves are neither encoded nor decoded here.
 */
#include "pack/lzh.h"

namespace pack {
namespace {

void put16(std::vector<std::uint8_t>& o, std::uint32_t v) {
  o.push_back(static_cast<std::uint8_t>(v));
  o.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

// Does no bounds check: the caller must know that at + 1 lies inside the span.
std::uint32_t get16(std::span<const std::uint8_t> a, std::size_t at) {
  return a[at] | (a[at + 1] << 8);
}

std::uint32_t get32(std::span<const std::uint8_t> a, std::size_t at) {
  return get16(a, at) | (get16(a, at + 2) << 16);
}

}  // namespace

// Works from the low bit up; the single byte 01h gives C0C1h. Passing an earlier result as crc
// continues the sum over split data.
std::uint16_t crc16_arc(std::span<const std::uint8_t> data, std::uint16_t crc) {
  for (const std::uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

std::vector<std::uint8_t> write_lzh(std::span<const LzhEntry> entries, std::uint32_t dos_time) {
  std::vector<std::uint8_t> out;
  for (const LzhEntry& e : entries) {
    std::vector<std::uint8_t> h;
    h.push_back(0);  // header size, below
    h.push_back(0);  // header checksum, below
    for (char c : std::string("-lh5-")) h.push_back(static_cast<std::uint8_t>(c));
    put32(h, static_cast<std::uint32_t>(e.stream.size()));
    put32(h, static_cast<std::uint32_t>(e.original.size()));
    put32(h, dos_time);
    h.push_back(0x20);  // attribute
    h.push_back(0);     // level 0
    h.push_back(static_cast<std::uint8_t>(e.name.size()));
    h.insert(h.end(), e.name.begin(), e.name.end());
    put16(h, crc16_arc(e.original));
    // Counts the header without its first two bytes. A five-character name makes a 29-byte header
    // and stores 27; the count fits its byte for names of up to 233 bytes.
    h[0] = static_cast<std::uint8_t>(h.size() - 2);
    // The checksum is the low byte of the sum of the bytes that h[0] counts, so it must be
    // computed after they are final.
    unsigned sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i) sum += h[i];
    h[1] = static_cast<std::uint8_t>(sum);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), e.stream.begin(), e.stream.end());
  }
  // A zero where the next header size would stand ends the archive; the reader stops there, or at
  // the end of the bytes.
  out.push_back(0);
  return out;
}

std::optional<std::vector<LzhMember>> read_lzh(std::span<const std::uint8_t> a) {
  std::vector<LzhMember> members;
  std::size_t at = 0;
  while (at < a.size() && a[at] != 0) {
    // Covers the fixed fields read below, up to the level and the name length.
    if (a.size() - at < 24) return std::nullopt;
    LzhMember m;
    m.method.assign(reinterpret_cast<const char*>(&a[at + 2]), 5);
    std::uint32_t packed = get32(a, at + 7);
    m.original_size = get32(a, at + 11);
    const unsigned level = a[at + 20];
    std::size_t data = 0;
    if (level == 0 || level == 1) {
      const std::size_t name_len = a[at + 21];
      if (at + 22 + name_len > a.size()) return std::nullopt;
      m.name.assign(reinterpret_cast<const char*>(&a[at + 22]), name_len);
      // The size byte leaves out itself and the checksum, hence the 2: a stored 27 puts the data
      // 29 bytes after the header's start.
      data = at + 2 + a[at];
      if (level == 1) {  // extended headers follow, counted in the packed size
        for (std::size_t next = get16(a, data - 2); next != 0;) {
          if (data + next > a.size() || next < 3 || packed < next) return std::nullopt;
          // An extended header of 5 bytes in a packed size of 100 moves the data 5 bytes on and
          // leaves 95. Its own last two bytes give the size of the next one, and 0 ends the chain.
          packed -= static_cast<std::uint32_t>(next);
          data += next;
          next = get16(a, data - 2);
        }
      }
    } else if (level == 2) {
      // At level 2 the first word is the length of the whole header, so nothing is added to it.
      data = at + get16(a, at);
      for (std::size_t x = at + 24; x + 2 < data;) {
        const std::size_t size = get16(a, x);
        if (size < 3 || x + size > data) break;
        // Type 1 holds the file name. The size includes its own two bytes and the type byte, so a
        // size of 8 means a five-character name.
        if (a[x + 2] == 1) m.name.assign(reinterpret_cast<const char*>(&a[x + 3]), size - 3);
        x += size;
      }
    } else {
      return std::nullopt;
    }
    if (data > a.size() || packed > a.size() - data) return std::nullopt;
    // A view, not a copy: the archive's bytes must outlive the returned members.
    m.data = a.subspan(data, packed);
    members.push_back(std::move(m));
    at = data + packed;
  }
  return members;
}

}  // namespace pack

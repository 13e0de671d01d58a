/*
 * Converts sub-file headers between SubFileHeader and their 41 bytes, and judges the names they
 * carry. Writing and reading share one layout, with its numbers stored low byte first, and one CRC
 * rule, so an offset changed in one direction must change in the other as well. The message texts
 * and name checks work on their arguments alone and keep no state.
 */
#include "install/transfer/libhdr.h"

#include <algorithm>

#include "install/transfer/calc_crc.h"
#include "platform/devices.h"

namespace transfer {
namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t get32(const std::uint8_t* p) {
  // The cast comes before the shift because a uint16_t is promoted to int, where a high half of
  // 0x8000 or more would not fit once shifted by 16.
  return get16(p) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}

}  // namespace

HeaderBytes encode_header(const SubFileHeader& h) {
  HeaderBytes b{};
  b[0] = 'R';
  b[1] = 'R';
  b[2] = h.type;
  b[3] = h.length;
  put32(&b[4], h.datetime);
  put32(&b[8], h.stored_size);
  put32(&b[12], h.size);
  put16(&b[16], h.stored_crc);
  put16(&b[18], h.crc);
  put16(&b[20], h.fragment);
  put16(&b[22], h.flags);
  put16(&b[24], h.method);
  std::copy_n(h.name.begin(), std::min(h.name.size(), kMemberNameField), &b[26]);
  // Covers bytes 2 to 38: all but the RR mark and the CRC itself. The CRC is stored high byte
  // first, unlike the other numbers, so that decode_header can run over bytes 2 to 40 and expect
  // 0.
  const std::uint16_t crc = updcrc(kCrcInit, std::span(b).subspan(2, 37));
  b[39] = static_cast<std::uint8_t>(crc >> 8);
  b[40] = static_cast<std::uint8_t>(crc);
  return b;
}

HeaderStatus decode_header(std::span<const std::uint8_t> bytes, SubFileHeader* out) {
  HeaderBytes b{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), b.size()), b.begin());
  out->type = b[2];
  out->length = b[3];
  if (b[3] != kSubFileHeaderSize || b[0] != 'R' || b[1] != 'R') return HeaderStatus::kNoHeader;
  if (b[2] != kRecordType) return HeaderStatus::kUnknownType;
  if (updcrc(kCrcInit, std::span(b).subspan(2)) != 0) return HeaderStatus::kBadCrc;
  out->datetime = get32(&b[4]);
  out->stored_size = get32(&b[8]);
  out->size = get32(&b[12]);
  out->stored_crc = get16(&b[16]);
  out->crc = get16(&b[18]);
  out->fragment = get16(&b[20]);
  out->flags = get16(&b[22]);
  out->method = get16(&b[24]);
  const auto* name = reinterpret_cast<const char*>(&b[26]);
  // A name that fills all 13 bytes has no NUL, so the search is bounded by the field.
  out->name.assign(name, std::find(name, name + kMemberNameField, '\0'));
  return HeaderStatus::kOk;
}

std::string header_message(HeaderStatus status, int type) {
  switch (status) {
    case HeaderStatus::kOk:
      return {};
    case HeaderStatus::kNoHeader:
      return "Corrupted library file - Could not find sub-file header";
    case HeaderStatus::kTruncated:
      return "Corrupted library file - EOF while reading sub-file header";
    case HeaderStatus::kUnknownType:
      return "Unknown record type " + std::to_string(type) + "\n";
    case HeaderStatus::kBadCrc:
      return "Corrupted library file header";
  }
  return {};
}

bool is_plain_member_name(std::string_view name) {
  if (name.empty()) return false;
  if (std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; })) return false;
  if (dos::is_device_name(name)) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // The cast keeps characters from 0x80 up, negative where char is signed, from counting as
    // control characters.
    return c == ':' || c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

bool is_8_3_name(std::string_view name) {
  constexpr std::string_view kForbidden = "\"*+,/:;<=>?[\\]| .";
  const auto ok_part = [&](std::string_view part, std::size_t max) {
    return !part.empty() && part.size() <= max &&
           std::none_of(part.begin(), part.end(), [&](char c) {
             return static_cast<unsigned char>(c) < 0x21 || kForbidden.find(c) != kForbidden.npos;
           });
  };
  // Splits at the first dot; the dot in kForbidden then rejects a second one. "A.B.C" gives the
  // extension "B.C" and fails, as does "NAME." with its empty extension.
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return ok_part(name, 8);
  return ok_part(name.substr(0, dot), 8) && ok_part(name.substr(dot + 1), 3);
}

}  // namespace transfer

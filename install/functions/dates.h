// Date numbers (a signed 32-bit count of seconds the script compares and
// stores), date texts "yy/mm/dd hh:mm:ss" and DOS packed file times, and the
// conversions between them. Pure code: no files, no clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Year (years since 1900, or with its century), month, day, hour, minute,
// second.
using DateFields = std::array<std::int32_t, 6>;

// The date number of up to six fields; `count` says how many were given
// (the missing ones add nothing).
std::int32_t date_number(const DateFields& fields, int count);

// Reads up to six numbers from a date text (each after the non-digits in
// front of it) and gives their date number.
std::int32_t strtodate(std::string_view text);

// The fields a date number was made from; all 0 for the number 0. Of the
// two dates of a leap year that share a number (29 February and 1 March),
// 1 March.
DateFields date_fields(std::int32_t date);

// "%02d/%02d/%02d %02d:%02d:%02d" of the fields of a date number.
std::string datetostr(std::int32_t date);

// A DOS packed date and time (date in the high 16 bits) as a date number.
std::int32_t convert_dos_to_epoch(std::uint32_t dos_time);

// The DOS packed date and time of a date number; none for a number that is
// no date DOS can keep (0, or a year before 1980 or after 2107).
std::optional<std::uint32_t> convert_epoch_to_dos(std::int32_t date);

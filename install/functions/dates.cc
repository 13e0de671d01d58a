#include "install/functions/dates.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::int64_t kYear = 31536000, kDay = 86400;
constexpr std::int64_t kFirstYear = 64;  // of the dates numbers are read back as

// Days before each month of a year of 365 days; the thirteenth entry closes
// the table.
constexpr std::array<std::int32_t, 13> kMonthStart = {0,   31,  59,  90,  120, 151, 181,
                                                      212, 243, 273, 304, 334, 365};

// Seconds before the first day of year `yy` (years since 1900), leap days
// counted as (yy - 72) / 4 truncated toward zero.
std::int64_t year_base(std::int64_t yy) { return (yy - 70) * kYear + ((yy - 72) / 4) * kDay; }

std::int64_t month_start(std::int64_t month) {
  return month >= 1 && month <= 13 ? kMonthStart[static_cast<std::size_t>(month - 1)] * kDay : 0;
}

// 32-bit arithmetic as the numbers are kept: wraps around.
std::int32_t wrap(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int32_t date_number(const DateFields& f, int count) {
  constexpr std::int64_t kUnit[] = {0, 0, kDay, 3600, 60, 1};
  std::int64_t sum = 0;
  for (int i = 0; i < count && i < 6; ++i) {
    const std::int64_t v = f[static_cast<std::size_t>(i)];
    if (i == 0) {
      const std::int64_t yy = v >= 1900 ? v - 1900 : v;
      sum += year_base(yy);
    } else if (i == 1) {
      sum += month_start(v);
    } else {
      sum += v * kUnit[i];
    }
  }
  return wrap(sum);
}

std::int32_t strtodate(std::string_view text) {
  DateFields f{};
  int count = 0;
  std::size_t i = 0;
  while (count < 6) {
    while (i < text.size() && !is_digit(text[i])) ++i;
    if (i >= text.size()) break;
    std::uint32_t value = 0;  // a long, wrapping as it does
    while (i < text.size() && is_digit(text[i])) {
      value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
      ++i;
    }
    f[static_cast<std::size_t>(count++)] = static_cast<std::int32_t>(value);
    if (i >= text.size()) break;
  }
  return date_number(f, count);
}

DateFields date_fields(std::int32_t date) {
  DateFields f{};
  if (date == 0) return f;
  // The numbers are 32 bits wide, which spans 136 years: they are read as
  // dates from 1964 on, so that 1980 to 2099 all come back.
  const std::int64_t first = year_base(kFirstYear) + kDay;
  const std::int64_t value = first + static_cast<std::uint32_t>(std::int64_t{date} - first);
  std::int64_t yy = kFirstYear;
  while (year_base(yy + 1) + kDay <= value) ++yy;
  const std::int64_t rest = value - year_base(yy);
  // A number between the years of a leap-day step is kept on 31 December.
  const std::int64_t days = std::min<std::int64_t>(rest / kDay, 365);
  const std::int64_t seconds = rest % kDay;
  std::size_t month = 1;
  while (month < 12 && kMonthStart[month] < days) ++month;
  f[0] = static_cast<std::int32_t>(yy);
  f[1] = static_cast<std::int32_t>(month);
  f[2] = static_cast<std::int32_t>(days - kMonthStart[month - 1]);
  f[3] = static_cast<std::int32_t>(seconds / 3600);
  f[4] = static_cast<std::int32_t>(seconds / 60 % 60);
  f[5] = static_cast<std::int32_t>(seconds % 60);
  return f;
}

std::string datetostr(std::int32_t date) {
  const DateFields f = date_fields(date);
  char text[48];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", f[0], f[1], f[2], f[3], f[4],
                f[5]);
  return text;
}

std::int32_t convert_dos_to_epoch(std::uint32_t t) {
  const DateFields f = {
      static_cast<std::int32_t>((t >> 25) + 80),   static_cast<std::int32_t>((t >> 21) & 0x0F),
      static_cast<std::int32_t>((t >> 16) & 0x1F), static_cast<std::int32_t>((t >> 11) & 0x1F),
      static_cast<std::int32_t>((t >> 5) & 0x3F),  static_cast<std::int32_t>((t & 0x1F) * 2)};
  return date_number(f, 6);
}

std::optional<std::uint32_t> convert_epoch_to_dos(std::int32_t date) {
  const DateFields f = date_fields(date);
  if (date == 0 || f[0] < 80 || f[0] > 80 + 127) return std::nullopt;
  return static_cast<std::uint32_t>(f[0] - 80) << 25 | static_cast<std::uint32_t>(f[1]) << 21 |
         static_cast<std::uint32_t>(f[2]) << 16 | static_cast<std::uint32_t>(f[3]) << 11 |
         static_cast<std::uint32_t>(f[4]) << 5 | static_cast<std::uint32_t>(f[5] / 2);
}

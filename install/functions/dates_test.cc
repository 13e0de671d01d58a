/*
 * Pins the date conversions to fixed numbers, then checks them against each other. Two tables
 * cover text to number and number to text, a loop takes whole years of days through number, fields
 * and DOS time and back, and the last test fixes the DOS bit layout. The tests share no state, so
 * their order does not matter.
 */
#include "install/functions/dates.h"

#include <gtest/gtest.h>

namespace {

TEST(Dates, TextToNumber) {
  struct Case {
    const char* text;
    std::int32_t date;
  };
  // 736259400 is 725760000 for the year 93, plus 121 days of 86400 (120 up to the end of April, 1
  // for the day), plus 45000 seconds for 12:30.
  for (const Case& c : {
           Case{"93/05/01 12:30:00", 736259400},
           Case{"1993-05-01 12:30", 736259400},
           Case{"70/01/01 00:00:00", 86400},
           Case{"93/12/31 23:59:59", 757382399},
           Case{"93/05", 725760000 + 120 * 86400},  // day and time count 0
           Case{"93/05 and more", 725760000 + 120 * 86400},
           Case{"no digits", 0},
           Case{"", 0},
           Case{"126/12/16 11:50:57", 1797421857},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strtodate(c.text), c.date);
  }
}

TEST(Dates, NumberToText) {
  struct Case {
    std::int32_t date;
    const char* text;
  };
  for (const Case& c : {
           Case{736259400, "93/05/01 12:30:00"}, Case{0, "00/00/00 00:00:00"},
           Case{86400, "70/01/01 00:00:00"}, Case{757382399, "93/12/31 23:59:59"},  // not 94/01/00
           Case{strtodate("94/05/01 08:00:00"), "94/05/01 08:00:00"},
           Case{strtodate("96/02/29 10:00:00"), "96/03/01 10:00:00"},  // shares its number
           Case{1797421857, "126/12/16 11:50:57"},
           Case{strtodate("2099/12/31 23:59:59"), "199/12/31 23:59:59"},  // a negative number
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(datetostr(c.date), c.text);
  }
}

// Every day from 1980 to 2099 comes back as itself (29 February as the
// 1 March it shares its number with).
TEST(Dates, EveryDateComesBack) {
  constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The leap test yy % 4 holds for this whole range, 2000 included; 2100 (yy 200) would break it.
  for (int yy = 80; yy <= 199; ++yy) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= kDays[m - 1]; ++d) {
        if (m == 2 && d == 29 && yy % 4 != 0) continue;
        // The seconds are even because DOS keeps them in steps of two; 59 would come back as 58.
        const DateFields f = {yy, m, d, 23, 59, 58};
        const DateFields back = date_fields(date_number(f, 6));
        const DateFields want = m == 2 && d == 29 ? DateFields{yy, 3, 1, 23, 59, 58} : f;
        ASSERT_EQ(back, want) << yy << "/" << m << "/" << d;
        const auto dos = convert_epoch_to_dos(date_number(f, 6));
        ASSERT_TRUE(dos);
        EXPECT_EQ(convert_dos_to_epoch(*dos), date_number(want, 6));
      }
    }
  }
}

TEST(Dates, DosFileTimes) {
  // 1993-05-01 12:30:00: year 13, month 5, day 1, 12:30, seconds 0.
  const std::uint32_t packed = 13u << 25 | 5u << 21 | 1u << 16 | 12u << 11 | 30u << 5;
  EXPECT_EQ(convert_dos_to_epoch(packed), 736259400);
  EXPECT_EQ(convert_epoch_to_dos(736259400), packed);
  // 7 / 2 gives 3 in the low five bits, which reads back as 6 seconds.
  EXPECT_EQ(convert_epoch_to_dos(strtodate("93/05/01 12:30:07")), packed | 3);  // 2-second steps
  // Numbers no DOS date stands for set nothing.
  EXPECT_FALSE(convert_epoch_to_dos(0));
  EXPECT_FALSE(convert_epoch_to_dos(86400));  // 1970
}

}  // namespace

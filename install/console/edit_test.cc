/*
 * Drives the editor through queued keystrokes and checks what it returns, stores, draws and rings.
 * A table covers the keys and character classes, one screen dump per key shows the scrolling, and
 * a break handler samples the cursor shape while an edit is waiting. Insert mode outlasts each
 * edit, so the tests that depend on it set it first.
 */
#include "install/console/edit.h"

#include <gtest/gtest.h>

#include "install/console/screen_fixture.h"

namespace {

using namespace console;
using EditTest = console_testing::ScreenTest;

TEST_F(EditTest, Keys) {
  struct Case {
    const char* name;
    const char* initial;
    int kind, max_length, width;
    const char* keys;
    const char* result;
    int key, bells;
  };
  // The class limits typing, not the starting text: "-5" is accepted as a default, Home and Del
  // leave "5", the typed minus rings and 7 goes in front, giving "75". In the words case,
  // Ctrl+Left goes from 7 to 4 for the X, two more reach 0 for the Y, and two Ctrl+Right reach the
  // end for the Z. Tab rings because it arrives as a plain character that the class refuses, while
  // F1 and PgUp are extended keys and are ignored.
  const Case cases[] = {
      {"typing", "", kAnyText, 20, 10, "abc{Enter}", "abc", 13, 0},
      {"digits only", "", kDigits, 17, 20, "12-3a{Enter}", "123", 13, 2},
      {"eighteenth digit", "", kDigits, 17, 20, "123456789012345678{Enter}", "12345678901234567",
       13, 1},
      {"Esc clears, then rings", "abc", kAnyText, 20, 10, "{Esc}{Esc}d{Enter}", "d", 13, 1},
      {"backspace", "abc", kAnyText, 20, 10, "{Backspace}{Backspace}x{Enter}", "ax", 13, 0},
      {"backspace at the start", "ab", kAnyText, 20, 10, "{Home}{Backspace}{Enter}", "ab", 13, 1},
      {"home and end", "bc", kAnyText, 20, 10, "{Home}a{End}d{Enter}", "abcd", 13, 0},
      {"overwrite", "abc", kAnyText, 20, 10, "{Home}{Ins}XY{End}Z{Ins}{Enter}", "XYcZ", 13, 0},
      {"full text takes no overwrite", "abc", kAnyText, 3, 10, "{Home}{Ins}X{Ins}{Enter}", "abc",
       13, 1},
      {"left and right", "ab", kAnyText, 20, 10, "{Right}{Home}{Left}{Right}{Del}{Enter}", "a", 13,
       2},
      {"delete at the end", "ab", kAnyText, 20, 10, "{Del}{Enter}", "ab", 13, 1},
      {"words", "one two", kAnyText, 20, 10,
       "{Ctrl+Left}X{Ctrl+Left}{Ctrl+Left}Y{Ctrl+Right}{Ctrl+Right}Z{Enter}", "Yone XtwoZ", 13, 0},
      {"words at the ends", "ab", kAnyText, 20, 10, "{Ctrl+Right}{Ctrl+Home}{Ctrl+Left}{Enter}",
       "ab", 13, 2},
      {"ctrl end", "ab", kAnyText, 20, 10, "{Home}{Ctrl+End}c{Enter}", "abc", 13, 0},
      {"up ends", "ab", kAnyText, 20, 10, "c{Up}", "abc", 72, 0},
      {"down ends", "", kAnyText, 20, 10, "{Down}", "", 80, 0},
      {"other keys are silent", "a", kAnyText, 20, 10, "{F1}{PgUp}{Tab}{Enter}", "a", 13, 1},
      {"a default of -5", "-5", kDigits, 17, 20, "{Home}{Del}-7{Enter}", "75", 13, 1},
      {"long text starts at 0", "abcdefghijkl", kAnyText, 20, 10, "X{Enter}", "Xabcdefghijkl", 13,
       0},
      {"text over the maximum is cut", "abcdef", kAnyText, 3, 10, "{Enter}", "abc", 13, 0},
      {"path", "", kPathChars, 40, 20, "a:\\b.c x*{Enter}", "a:\\b.cx", 13, 2},
      {"path without colon", "", kPathNoColon, 40, 20, "a:b{Enter}", "ab", 13, 1},
      {"letters and digits", "", kAlphaNumeric, 40, 20, "a1-{Enter}", "a1", 13, 1},
      {"letters", "", kLetters, 40, 20, "a1b{Enter}", "ab", 13, 1},
      {"hexadecimal", "", kHexDigits, 40, 20, "fg9{Enter}", "f9", 13, 1},
      {"no such kind", "", 9, 40, 20, "a{Enter}", "", 13, 1},
      {"code page characters", "", kAnyText, 40, 20, "\u00e9{Enter}", "\x82", 13, 0},
  };
  for (const Case& c : cases) {
    boot();
    // A case that ended in overwrite mode would otherwise change the results of those after it.
    insert_mode() = 1;
    keys(c.keys);
    std::string buffer = c.initial;
    EXPECT_EQ(edit(10, 10, c.max_length, ' ', buffer, c.kind, 0x1F, c.width), c.key) << c.name;
    EXPECT_EQ(buffer, c.result) << c.name;
    EXPECT_EQ(bells(), c.bells) << c.name;
    // No key may be left over, which shows that the edit ended on the last one and not earlier.
    EXPECT_EQ(keyboard::queued(), 0u) << c.name;
  }
}

TEST_F(EditTest, ScrollIndicators) {
  std::string buffer;
  const auto screens = screens_during("abcdefghijkl{Home}{Enter}",
                                      [&] { edit(10, 10, 30, '.', buffer, kAnyText, 0x1F, 10); });
  // Twelve letters, Home and Enter make fourteen keys, with one screen taken before each: 0 is the
  // empty field, 12 the full text and 13 the view after Home.
  ASSERT_EQ(screens.size(), 14u);
  const auto row10 = [&](int screen) {
    std::string s = screens[static_cast<std::size_t>(screen)];
    // Row 10 is the twelfth line of the dump, so eleven line ends are skipped.
    for (int i = 0; i < 11; ++i) s = s.substr(s.find('\n') + 1);
    return s.substr(0, s.find('\n'));
  };
  EXPECT_EQ(row10(0), std::string(11, ' ') + "..........");
  // The offset is 2 here, so a and b are hidden and the left indicator stands in column 10, before
  // the field.
  EXPECT_EQ(row10(12), std::string(10, ' ') + "\u25C4cdefghijkl");
  EXPECT_EQ(row10(13), std::string(11, ' ') + "abcdefghij\u25BA");
  EXPECT_EQ(video::cell(10, 21).ch, 0x10);
  EXPECT_EQ(attr(10, 21), 0x19);  // the background made bright, on the background
  // Home brought the offset back to 0, so the left indicator was overwritten with a space in the
  // field's own colour.
  EXPECT_EQ(video::cell(10, 10).ch, ' ');
  EXPECT_EQ(attr(10, 10), 0x1F);
  EXPECT_EQ(buffer, "abcdefghijkl");
}

TEST_F(EditTest, InsertModeShowsInTheCursorAndIsKept) {
  std::vector<std::uint16_t> shapes;
  // Ctrl+C runs this while edit waits for a key, the one moment when the editor's own cursor shape
  // can be seen from outside.
  keyboard::set_break_handler([&] { shapes.push_back(getcursor()); });
  insert_mode() = 1;
  scr_nocur();
  std::string buffer;
  keys("{Ctrl+C}{Ins}{Ctrl+C}{Enter}");
  edit(5, 5, 10, ' ', buffer, kAnyText, 0x1F, 10);
  EXPECT_EQ(insert_mode(), 0);
  EXPECT_EQ(getcursor(), kCursorHidden);  // the caller's shape again
  keys("{Ctrl+C}{Enter}");
  edit(5, 5, 10, ' ', buffer, kAnyText, 0x1F, 10);
  // The first sample is the insert shape, the second follows Ins, and the third comes from the
  // second edit, which starts in overwrite mode without another Ins.
  EXPECT_EQ(shapes, (std::vector<std::uint16_t>{0x0007, 0x0607, 0x0607}));
  // Puts back the starting mode for whatever runs next in this process.
  insert_mode() = 1;
}

TEST(Ispath, PathCharacters) {
  // The result is compared with exactly 1, so a bare nonzero value from isalnum would not do.
  for (char c : std::string("azAZ09:$&#@!%'`()-{}_/\\.")) EXPECT_EQ(ispath(c), 1) << c;
  for (int c : {int{' '}, int{'*'}, int{'?'}, int{'<'}, int{'"'}, int{'+'}, int{','}, int{';'},
                int{'='}, int{'|'}, 0x82, 0, 9}) {
    EXPECT_EQ(ispath(c), 0) << c;
  }
}

}  // namespace

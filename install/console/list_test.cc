/*
 * Drives the list menu with scripted keys on the screen fixture and checks the chosen index, the
 * check bits, the item texts and the drawn cells. Each key script must end in Enter, since the
 * menu returns on nothing else. The check bits are shared by all the menus in the process, so the
 * tests that depend on them clear or set them first.
 */
#include "install/console/list.h"

#include <gtest/gtest.h>

#include "install/console/screen_fixture.h"

namespace {

using console::select_m;
using console::select_m2;
using ListTest = console_testing::ScreenTest;

std::vector<std::string> numbered(int n) {
  std::vector<std::string> items;
  for (int i = 0; i < n; ++i) items.push_back("Item " + std::to_string(i));
  return items;
}

// Each case starts with fresh items. Letters reach the same actions as extended keys because they
// are upper-cased first: "p" becomes P, code 80, the scan code of the Down arrow. From the end,
// PgUp gives 19 - 12 = 7, and a start at 25 is pulled back to 19.
TEST_F(ListTest, KeysOfTheMenu) {
  struct Case {
    const char* keys;
    int current, chosen;
  };
  // 20 items in 13 rows: a page is 12.
  const Case cases[] = {
      {"{Enter}", 0, 0},
      {"{Down}{Down}{Enter}", 0, 2},
      {"pp{Enter}", 0, 2},
      {"2{Enter}", 0, 1},
      {"{Ctrl+X}{Enter}", 0, 1},
      {"{Ctrl+D}{Enter}", 0, 1},
      {"{Up}{Enter}", 0, 0},
      {"{Down}{Down}h{Enter}", 0, 1},
      {"{Down}8{Enter}", 0, 0},
      {"{Down}{Ctrl+E}{Enter}", 0, 0},
      {"{Down}{Ctrl+S}{Enter}", 0, 0},
      {"{End}{Enter}", 0, 19},
      {"1{Enter}", 0, 19},
      {"o{Enter}", 0, 19},
      {"{Ctrl+F}{Enter}", 0, 19},
      {"{End}{Home}{Enter}", 0, 0},
      {"{End}7{Enter}", 0, 0},
      {"{End}g{Enter}", 0, 0},
      {"{End}{Ctrl+A}{Enter}", 0, 0},
      {"{PgDn}{Enter}", 0, 12},
      {"{PgDn}{PgDn}{Enter}", 0, 19},
      {"3{Enter}", 0, 12},
      {"q{Enter}", 0, 12},
      {"{Ctrl+C}{Enter}", 0, 12},
      {"{Ctrl+Z}{Enter}", 0, 12},
      {"{End}{PgUp}{Enter}", 0, 7},
      {"{End}9{Enter}", 0, 7},
      {"{End}i{Enter}", 0, 7},
      {"{End}{Ctrl+R}{Enter}", 0, 7},
      {"{End}{Ctrl+W}{Enter}", 0, 7},
      {"{Esc}x{F1}{Enter}", 0, 0},
      {"{Down}{Down}{End}{Down}{Enter}", 0, 19},
      {"{Enter}", 25, 19},
      {"{Enter}", 15, 15},
      {"{Up}{Enter}", 15, 14},
  };
  for (const Case& c : cases) {
    auto items = numbered(20);
    keys(c.keys);
    EXPECT_EQ(select_m(items, 5, 30, 17, 50, 19, c.current, false), c.chosen) << c.keys;
    // An empty queue shows that the menu read the whole script and stopped at Enter.
    EXPECT_EQ(keyboard::queued(), 0u) << c.keys;
  }
}

TEST_F(ListTest, CheckBoxes) {
  struct Case {
    const char* keys;
    const char* states;  // the check bits of the five items afterwards
    int chosen;
  };
  // From 01000, " -+*" sets item 0, clears 1, sets 2 and toggles 3 on, stepping down each time, so
  // it ends on item 4 with 10110. After End the three spaces all hit item 4, which cannot move
  // further, and an odd number of toggles leaves it set.
  const Case cases[] = {
      {"{Enter}", "01000", 0},  {" -+*{Enter}", "10110", 4},     {"S{Enter}", "10111", 0},
      {"y{Enter}", "11111", 0}, {"T{Enter}", "11111", 0},        {"n{Enter}", "00000", 0},
      {"U{Enter}", "00000", 0}, {"{End}   {Enter}", "01001", 4},
  };
  for (const Case& c : cases) {
    console::clear_list();
    console::set_list(1, 1);
    auto items = numbered(5);
    keys(c.keys);
    EXPECT_EQ(select_m(items, 5, 30, 9, 50, 4, 0, true), c.chosen) << c.keys;
    std::string states;
    for (int i = 0; i < 5; ++i) {
      states += console::is_set(i) ? '1' : '0';
      // Columns 30..50 give a text width of 20: 6 characters of name, 8 spaces, the 4-character
      // mark and 2 spaces.
      EXPECT_EQ(items[static_cast<std::size_t>(i)],
                "Item " + std::to_string(i) + std::string(8, ' ') +
                    (console::is_set(i) ? " YES" : " NO ") + "  ")
          << c.keys;
    }
    EXPECT_EQ(states, c.states) << c.keys;
  }
  console::set_list(1, 1);
  auto items = numbered(5);
  // The space moves down one item and Y does nothing, so neither the bits nor the texts may
  // change.
  keys(" Y{Enter}");
  EXPECT_EQ(select_m(items, 5, 30, 9, 50, 4, 0, false), 1);  // without check boxes: moves only
  EXPECT_EQ(items, numbered(5));
  EXPECT_FALSE(console::is_set(0));
  EXPECT_TRUE(console::is_set(1));
}

TEST_F(ListTest, TheMenuOnTheScreen) {
  console::setup_screen();
  const std::string before = screen();
  console::clear_list();
  auto items = numbered(3);
  std::vector<std::string> rows;
  std::vector<std::uint8_t> attrs;
  std::uint16_t shape = 0;
  // The handler looks at the screen while the menu is still up, because select_m has restored it
  // by the time it returns.
  keyboard::set_break_handler([&] {
    for (int r = 4; r <= 10; ++r) rows.push_back(row(r).substr(29, 23));
    for (int r = 5; r <= 9; ++r) attrs.push_back(attr(r, 35));
    shape = console::getcursor();
  });
  // The choice stays at 1, so Ctrl+C ran the handler and did not reach the menu as a page down,
  // which would have given item 2.
  keys("{Down}{Ctrl+C}{Enter}");
  EXPECT_EQ(select_m(items, 5, 30, 9, 50, 2, 0, true), 1);
  const auto item_row = [](int i) {
    return "\xDB  Item " + std::to_string(i) + std::string(8, ' ') + " NO  \xDB";
  };
  // Rows 4..10 take in the frame around window rows 5..9; three items leave two blank rows.
  const std::vector<std::string> expected = {
      std::string(23, '\xDC'),
      item_row(0),
      item_row(1),
      item_row(2),
      "\xDB" + std::string(21, ' ') + "\xDB",
      "\xDB" + std::string(21, ' ') + "\xDB",
      std::string(23, '\xDF'),
  };
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(attrs, (std::vector<std::uint8_t>{0x0F, 0xF0, 0x0F, 0x0F, 0x0F}));
  EXPECT_EQ(shape, console::kCursorHidden);
  EXPECT_EQ(screen(), before);  // select_m puts the screen back
  keys("{Enter}");
  select_m2(items, 5, 30, 9, 50, 2, 2, false);
  EXPECT_EQ(row(7).substr(30, 10), "  Item 2  ");  // select_m2 leaves it
  EXPECT_EQ(attr(7, 30), 0xF0);
  EXPECT_EQ(select_m(items, 5, 30, 9, 50, -1, 0, false), -1);
}

TEST(CheckStates, SetClearAndRange) {
  console::clear_list();
  // Any non-zero value sets the bit and comes back as 1. Items 3998 and 3999 share the last byte,
  // so the neighbour check proves that the mask touches one bit.
  EXPECT_EQ(console::set_list(3999, 5), 1);
  EXPECT_EQ(console::is_set(3999), 1);
  EXPECT_EQ(console::is_set(3998), 0);
  EXPECT_EQ(console::set_list(3999, 0), 0);
  EXPECT_EQ(console::is_set(3999), 0);
  EXPECT_EQ(console::set_list(4000, 1), 0);  // beyond the 4000 bits: nothing
  EXPECT_EQ(console::is_set(4000), 0);
  EXPECT_EQ(console::is_set(-1), 0);
  // Bit 8 opens the second byte, so clearing must reach beyond the first.
  console::set_list(8, 1);
  console::clear_list();
  EXPECT_EQ(console::is_set(8), 0);
}

}  // namespace

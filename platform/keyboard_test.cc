/*
 * Checks key scripts first as plain parsing, then as input to a booted headless machine. The
 * keyboard tests queue keys and read them back through int 16h, as a program would, so they cover
 * the queue, the shift flags, the break handler and media changes together. Each of them boots
 * first, because booting empties the queue and drops the handlers left by the test before. The
 * last two go further, through DOS input and the end of a script.
 */
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/video.h"
#include "platform/console.h"
#include "platform/console_testing.h"
#include "platform/keyscript.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/test_support.h"

namespace {

// Relies on a new Regs having AH = 0, the function that waits for a key and removes it.
std::uint16_t read_key() {
  bios::Regs r;
  bios::int86(0x16, r);
  return r.ax;
}

// Function 01h only looks, so a read_key after it still gets the same key.
bool key_waiting() {
  bios::Regs r;
  r.ax = 0x0100;
  bios::int86(0x16, r);
  return !r.zflag;
}

TEST(KeyScript, NamesAndCharacters) {
  struct Case {
    const char* script;
    std::vector<std::uint16_t> keys;
  };
  // The less obvious rows: "{{}" is an escaped brace followed by a plain "}", é is byte 82h with
  // scan code 0 because no US key types it, and line breaks give no keys.
  const Case cases[] = {
      {"{Enter}{esc}{TAB}", {0x1C0D, 0x011B, 0x0F09}},
      {"aZ5 ", {0x1E61, 0x2C5A, 0x0635, 0x3920}},
      {"{Alt+I}{alt+x}{Ctrl+C}{Ctrl+Left}", {0x1700, 0x2D00, 0x2E03, 0x7300}},
      {"{F1}{F10}{PgDn}{Del}{Key 1234}", {0x3B00, 0x4400, 0x5100, 0x5300, 0x1234}},
      {"{{}\u00e9", {0x1A7B, 0x1B7D, 0x0082}},
      {"a\nb\r\n", {0x1E61, 0x3062}},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto items = keyscript::parse(c.script, error);
    ASSERT_TRUE(items) << c.script << ": " << error;
    std::vector<std::uint16_t> keys;
    for (const auto& i : *items) keys.push_back(i.key);
    EXPECT_EQ(keys, c.keys) << c.script;
  }
}

TEST(KeyScript, MediaCommandsAndFaults) {
  std::string error;
  const auto items = keyscript::parse("{swap a}{media B: 2}", error);
  ASSERT_TRUE(items) << error;
  EXPECT_EQ((*items)[0].kind, keyscript::Item::kSwap);
  EXPECT_EQ((*items)[0].drive, 'A');
  EXPECT_EQ((*items)[1].kind, keyscript::Item::kMedia);
  EXPECT_EQ((*items)[1].medium, 2u);
  // In order: an unknown name, a brace not closed, a medium below 1, a drive of two letters, and
  // the euro sign, which code page 437 lacks.
  for (const char* bad : {"{Nope}", "x\n{Enter", "{media A 0}", "{swap AB}", "\u20ac"}) {
    EXPECT_FALSE(keyscript::parse(bad, error)) << bad;
  }
  keyscript::parse("ok\n{Bad}", error);
  EXPECT_EQ(error, "line 2: unknown key or command {Bad}");
}

// Runs through all 65536 key words, so a change to the names, the scan tables or the {Key} form
// that breaks the round trip shows up here.
TEST(KeyScript, EveryKeyWordReadsBackFromItsText) {
  std::string error;
  for (unsigned key = 0; key <= 0xFFFF; ++key) {
    const std::string text = keyscript::key_text(static_cast<std::uint16_t>(key));
    const auto items = keyscript::parse(text, error);
    ASSERT_TRUE(items && items->size() == 1) << text;
    ASSERT_EQ(items->front().key, key) << text;
  }
}

TEST(Keyboard, QueueReadTestAndShiftStatus) {
  testing_support::boot_headless();
  EXPECT_FALSE(key_waiting());
  keyboard::push_keys("q{F1}");
  EXPECT_TRUE(key_waiting());
  EXPECT_EQ(read_key(), 0x1071);
  EXPECT_EQ(read_key(), 0x3B00);
  keyboard::push_key(keyscript::kIns);
  // The key itself does not matter; reading it is what flips the Insert bit, from 00h to 80h.
  read_key();
  bios::Regs r;
  r.ax = 0x1200;
  bios::int86(0x16, r);
  EXPECT_EQ(r.al(), 0x80);  // Insert toggled in 40:17
  vm::Profile old;
  old.enhanced_keyboard = false;
  testing_support::boot_headless(old);
  // AH = 12h is set again because the earlier call put its answer in AX.
  r.ax = 0x1200;
  bios::int86(0x16, r);
  EXPECT_EQ(r.ax, 0x1200);  // an older BIOS leaves the registers
}

TEST(Keyboard, BreakKeyRunsTheHandlerInsteadOfReachingTheProgram) {
  testing_support::boot_headless();
  std::vector<std::uint16_t> seen_in_handler;
  // The handler reads a key itself. The first Ctrl+C starts it, and it receives the second as an
  // ordinary key; x is then left for the outer read.
  keyboard::set_break_handler([&] { seen_in_handler.push_back(read_key()); });
  keyboard::push_keys("{Ctrl+C}{Ctrl+C}x");
  EXPECT_EQ(read_key(), 0x2D78);
  EXPECT_EQ(seen_in_handler, std::vector<std::uint16_t>{keyscript::kCtrlC});
  keyboard::set_break_handler(nullptr);
  keyboard::push_keys("{Ctrl+C}");
  EXPECT_EQ(read_key(), keyscript::kCtrlC);
}

TEST(Keyboard, MediaCommandsChangeTheDisk) {
  testing_support::TempDir tmp;
  vm::Profile p;
  p.drives = {vm::parse_floppy_option("A=" + tmp.dir("one").string() + "," +
                                      tmp.dir("two").string() + "," + tmp.dir("three").string())};
  testing_support::boot_headless(p);
  // A command runs when the key behind it is read, so the index goes from 0 to 1 at a, to 2 at b
  // and back to 0 at c. The lower-case drive letter in the last command names the same drive.
  keyboard::push_keys("{swap A}a{media A 3}b{media a 1}c");
  read_key();
  EXPECT_EQ(vm::drive_letter('A')->current, 1u);
  read_key();
  EXPECT_EQ(vm::drive_letter('A')->current, 2u);
  read_key();
  EXPECT_EQ(vm::drive_letter('A')->current, 0u);
}

TEST(Keyboard, DosStandardInputIsALineFromTheKeyboard) {
  testing_support::boot_headless();
  vm::start_console();
  keyboard::push_keys("ab{Backspace}c{Enter}");
  std::uint8_t buf[16];
  const auto r = dos::read(0, buf);
  ASSERT_TRUE(r.ok());
  // Backspace removes the b before the line is handed over, and Enter arrives as two bytes, so
  // four bytes are read.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.value), "ac\r\n");
  EXPECT_EQ(video::row_text(0).substr(0, 4), "ac  ");  // echoed at the cursor
  vm::stop_console();
}

// The only key is used by the first read. The second finds the script at its end, and the run ends
// through an ExitRequest exception, which the test catches to see the code.
TEST(Keyboard, UsedUpKeyScriptEndsTheRunWith124) {
  testing_support::TempDir tmp;
  testing_support::boot_headless({}, "{Enter}", (tmp / "screens.txt").string());
  bios::Regs r;
  r.ax = 0x0E41;  // an "A" on the screen
  bios::int86(0x10, r);
  EXPECT_EQ(read_key(), keyscript::kEnter);
  try {
    read_key();
    FAIL() << "no exit";
  } catch (const rt::ExitRequest& e) {
    EXPECT_EQ(e.code, 124);
  }
  vm::stop_console();
  const std::string screens = testing_support::slurp(tmp / "screens.txt");
  EXPECT_TRUE(screens.starts_with("=== screen 1, next {Enter}\nA\n\n")) << screens;
  EXPECT_NE(screens.find("=== screen 2, the key script is used up\nA\n"), std::string::npos);
}

}  // namespace

/*
 * Drives the console prompts with scripted keys on a headless machine and checks what they show,
 * which keys they take, how often they ring and how the run ends. Keys arrive in two ways: keys()
 * queues them beforehand, while screens_during() feeds a script and gives back the screen at each
 * key wait. A prompt that ends the run throws rt::ExitRequest; screens_during keeps its code in
 * ended_, and tests that call such a prompt directly catch it themselves. Scripts that end the run
 * carry one more key, since the closing notice waits as well.
 */
#include "install/console/prompts.h"

#include <gtest/gtest.h>

#include "install/console/screen_fixture.h"
#include "install/program/main.h"

namespace {

using namespace console;
using PromptTest = console_testing::ScreenTest;

constexpr auto npos = std::string::npos;

TEST_F(PromptTest, PutMessageShowsTheErrorWindowWithoutItsTitle) {
  setup_screen();
  const std::string before = screen();
  wputs(error_w, "Disk is full");
  auto screens = screens_during("x", [] { put_message(error_w); });
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_NE(screens[0].find("Disk is full"), npos);
  EXPECT_EQ(screens[0].find("ERROR"), npos);
  EXPECT_EQ(screen(), before);
  // Depth 0 means the saved copy put_window pushed was popped again, one pop for each push.
  EXPECT_EQ(save_depth(), 0);
  wputs(error_w, "Again");
  screens = screens_during("{Esc}", [] { put_error(error_w); });
  EXPECT_NE(screens[0].find(" ERROR "), npos);  // the title is back
  EXPECT_NE(screens[0].find("Press the [Esc] key..."), npos);
  wputs(message_w, "Hello");
  screens = screens_during("{F1}", [] { put_message(message_w); });
  EXPECT_NE(screens[0].find(" PRESS ANY KEY "), npos);
  EXPECT_EQ(screen(), before);
}

// put_message tells which key ended it; at a disk request Esc ends the run
// (after "Execution terminated.") and any other key goes on.
TEST_F(PromptTest, PutMessageGivesTheKeyAndDiskRequestsEndOnEsc) {
  struct Case {
    const char* keys;
    int key;    // what put_message gives
    bool ends;  // whether the disk request ends the run
  };
  // For "{Esc}z" put_message takes only the Esc and leaves the z queued; in the disk request the z
  // answers the closing notice. {F1} is one key, 256 + 59 = 315, with neither half left in the
  // queue.
  const Case cases[] = {{"x", 'x', false}, {"{F1}", 256 + 0x3B, false}, {"{Esc}z", kEscKey, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    boot();
    keys(c.keys);
    wputs(message_w, "Please place the disk");
    EXPECT_EQ(put_message(message_w), c.key);
    EXPECT_EQ(keyboard::queued(), c.ends ? 1u : 0u);
    boot();
    // Must follow boot(), which sets the value back to 0.
    main_return_value() = 3;
    wputs(message_w, "Please place the disk");
    int code = -1;
    const auto screens = screens_during(c.keys, [&] {
      try {
        put_disk_request(message_w);
      } catch (const rt::ExitRequest& e) {
        code = e.code;
      }
    });
    EXPECT_EQ(code, c.ends ? 3 : -1);
    // The last key wait is the closing notice when the run ends, otherwise the request itself.
    EXPECT_EQ(screens.back().find("Execution terminated.") != npos, c.ends) << screens.back();
  }
}

TEST_F(PromptTest, PutErrorWaitsForEscAndRingsForOtherKeys) {
  keys("{Enter}Y{F1}{Esc}");
  wputs(error_w, "Bad");
  put_error(error_w);
  // Enter, Y and F1 ring once each: the two-part function key counts as one wrong key.
  EXPECT_EQ(bells(), 3);
  EXPECT_EQ(keyboard::queued(), 0u);
  EXPECT_TRUE(window(error_w).lines.empty());
  EXPECT_EQ(window(error_w).flags & SHOWN, 0);
}

TEST_F(PromptTest, RetryOrAbort) {
  struct Case {
    const char* keys;
    bool ends;
    int bells;
  };
  // In the ending cases the z dismisses the closing notice, so an empty queue shows that both keys
  // were read.
  const Case cases[] = {
      {"r", false, 0}, {"xR", false, 1}, {"{F2}r", false, 1},
      {"az", true, 0}, {"Az", true, 0},  {"{Esc}z", true, 0},
  };
  for (const Case& c : cases) {
    boot();
    main_return_value() = 3;
    keys(c.keys);
    wputs(retry_w, "Unable to open input file: X");
    bool ended = false;
    try {
      put_retry(retry_w);
    } catch (const rt::ExitRequest& e) {
      ended = true;
      EXPECT_EQ(e.code, 3);
    }
    EXPECT_EQ(ended, c.ends) << c.keys;
    EXPECT_EQ(bells(), c.bells) << c.keys;
    EXPECT_EQ(keyboard::queued(), 0u) << c.keys;
  }
}

TEST_F(PromptTest, YesOrNo) {
  struct Case {
    const char* keys;
    int answer;  // -1: the run ends
  };
  for (const Case c : {Case{"y", 1}, Case{"N", 0}, Case{"q{F1}{Enter}Y", 1}, Case{"{Esc}z", -1}}) {
    boot();
    keys(c.keys);
    wputs(yes_w, "Overwrite it?");
    // Stays -1 when put_yes throws, because the assignment is then skipped.
    int answer = -1;
    try {
      answer = put_yes(yes_w);
    } catch (const rt::ExitRequest&) {
    }
    EXPECT_EQ(answer, c.answer) << c.keys;
    // Unlike put_error and put_retry, a wrong key here is passed over silently.
    EXPECT_EQ(bells(), 0) << c.keys;
  }
}

TEST_F(PromptTest, TestAbort) {
  EXPECT_EQ(test_abort(), 0);  // no key: returns without reading (no key script needed)
  keys("x{F1}q");
  EXPECT_EQ(test_abort(), 0);
  EXPECT_EQ(test_abort(), 0);  // the function key is read whole
  EXPECT_EQ(sgetch(), 'q');
  // The n answers the abort question, so test_abort returns and the run goes on.
  keys("{Esc}n");
  EXPECT_EQ(test_abort(), 0);
  // The Esc has to be queued before the call, as test_abort returns at once when no key is
  // waiting; the script then supplies y for the question and z for the notice.
  keys("{Esc}");
  const auto screens = screens_during("yz", [] { test_abort(); });
  // boot() left main_return_value at 0, so the 3 comes from the abort itself.
  EXPECT_EQ(ended_, 3);  // the user chose to stop
  EXPECT_NE(screens[0].find("Do you wish to abort the installation (Y/N)?"), npos);
  EXPECT_NE(screens[1].find("Execution terminated."), npos);
}

TEST_F(PromptTest, PausePlacement) {
  struct Case {
    int row, col, centre_row, centre_col;
  };
  // From row 10 the window is centred one row lower, at 11. Near the edges the centre is held
  // back: row 24 gives 22, row 0 gives 3, column 0 gives 22 and column 79 gives 57.
  for (const Case c : {Case{24, 0, 22, 22}, Case{0, 79, 3, 57}, Case{10, 40, 11, 40}}) {
    move(c.row, c.col);
    keys("{F1}q");
    console::pause();
    EXPECT_EQ(window_row(pause_w), c.centre_row);
    EXPECT_EQ(window_col(pause_w), c.centre_col);
    EXPECT_EQ(sgetch(), 'q');  // nothing of the function key is left
  }
  move(10, 40);
  const auto screens = screens_during("x", [] { r_pause(); });
  EXPECT_NE(screens[0].find("Press any key to exit to the operating system ... "), npos);
}

TEST_F(PromptTest, SayByeEndsWithTheReturnValue) {
  main_return_value() = 7;
  const auto screens = screens_during("z", [] { say_bye(); });
  EXPECT_EQ(ended_, 7);
  EXPECT_NE(screens[0].find("Execution terminated."), npos);
  EXPECT_NE(screens[0].find("Press any key to return to the operating system ..."), npos);
}

TEST_F(PromptTest, PromptWindowPlacementAndEditing) {
  struct Case {
    int centre_row, centre_col;
    std::string prompt, buffer;
    int top, left, right;
    std::size_t prompt_after;
  };
  // In each case right - left is the largest of 40, the prompt's length after the cut to 72, and
  // the buffer's length: 50, 72, 60, 40 and 40. The last two cases start from centres at or beyond
  // the edge and check that the window is moved back onto the screen.
  const Case cases[] = {
      {12, 40, std::string(50, 'p'), "", 13, 10, 60, 50},
      {12, 40, std::string(80, 'p'), "", 13, 3, 75, 72},
      {12, 40, " Name: ", std::string(60, 'b'), 13, 10, 70, 7},
      {0, 0, " Name: ", "", 4, 3, 43, 7},
      {30, 70, " Name: ", "", 22, 35, 75, 7},
  };
  setup_screen();
  const std::string before = screen();
  for (const Case& c : cases) {
    window_move(prompt_w, c.centre_row, c.centre_col);
    std::string prompt = c.prompt, buffer = c.buffer;
    keys("{End}x{Enter}");
    EXPECT_EQ(put_prompt(prompt, buffer, 255, 0), 13);
    const Window& w = window(prompt_w);
    EXPECT_EQ(w.top, c.top);
    EXPECT_EQ(w.bottom, c.top);
    EXPECT_EQ(w.left, c.left) << c.prompt.size();
    EXPECT_EQ(w.right, c.right) << c.prompt.size();
    EXPECT_EQ(prompt.size(), c.prompt_after);
    EXPECT_EQ(*w.title, prompt);
    EXPECT_EQ(w.flags & AUTO_SIZE, 0);
    EXPECT_EQ(buffer, c.buffer + "x");
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(save_depth(), 0);
  }
  std::string prompt = " Enter Number: ", number = "12";
  // Brings the window back from the last case's centre of 30, 70.
  window_move(prompt_w, 12, 40);
  const auto screens =
      screens_during("3{Up}", [&] { EXPECT_EQ(put_prompt(prompt, number, 17, 1), 72); });
  // Leaving with Up keeps the typed digit, just as Enter does.
  EXPECT_EQ(number, "123");
  // The field: the title on the frame, the text from column left + 2.
  const auto rows = screens[0].substr(screens[0].find('\n') + 1);
  EXPECT_NE(rows.find(" Enter Number: "), npos);
  // This screen was taken at the first key wait, before the 3 was typed, so the field still reads
  // 12.
  EXPECT_NE(rows.find("\u2551  12"), npos);
}

}  // namespace

#include "install/core/readch.h"

#include <gtest/gtest.h>

#include "install/core/core_testing.h"
#include "install/program/main.h"
#include "platform/dos.h"
#include "platform/machine.h"

namespace {

using core_testing::ScriptTest;

class ReadchTest : public ScriptTest {
 protected:
  // Everything `readch` delivers, until the end of input.
  std::vector<int> read_all(int comment = 1) {
    std::vector<int> out;
    for (int c = readch(h_, comment); c != kEndOfInput; c = readch(h_, comment)) out.push_back(c);
    return out;
  }
  static std::vector<int> chars(const std::string& s) {
    return std::vector<int>(s.begin(), s.end());
  }
};

TEST_F(ReadchTest, CommentsLinesAndCtrlZ) {
  struct Case {
    std::string file;
    std::string read;
    std::uint32_t lines;  // lines counted, from 1
  };
  const Case cases[] = {
      {"A/*x*/B", "A B", 1},
      {"A//x\nB", "A\n\rB", 2},
      {"A/*1\n2\n3*/B", "A B", 3},
      {"a/b", "a/b", 1},
      {"X\nY", "X\n\rY", 2},  // a carriage return follows every line feed
      {"X\r\nY", "X\r\n\rY", 2},
      {"AB\x1A", "AB", 1},
      {std::string("A\x1A") + "B",
       "A\x1A"
       "B",
       1},
      {"A//end", "A", 2},
      {"A/", "A/", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    open_script(c.file);
    EXPECT_EQ(read_all(), chars(c.read));
    EXPECT_EQ(script_line(), c.lines);
  }
}

TEST_F(ReadchTest, CommentsKeptWithoutTheFlag) {
  open_script("A/*x*/B//y");
  EXPECT_EQ(read_all(0), chars("A/*x*/B//y"));
}

TEST_F(ReadchTest, CtrlZEndsInputOnlyAtTheEndOfAFill) {
  std::string file(1023, 'x');
  file += '\x1A';
  file += "more";
  open_script(file);
  EXPECT_EQ(read_all().size(), 1023u);
}

TEST_F(ReadchTest, LinesDeliveredAgainAreCountedOnce) {
  open_script("X\nY\nZ");
  EXPECT_EQ(readch(h_, 1), 'X');
  EXPECT_EQ(readch(h_, 1), '\n');
  EXPECT_EQ(script_line(), 2u);
  unreadch(readch(h_, 1));  // the carriage return
  unreadch('\n');
  EXPECT_EQ(readch(h_, 1), '\n');
  EXPECT_EQ(script_line(), 2u);
  EXPECT_EQ(peek_next(h_), 'Y');
  EXPECT_EQ(script_line(), 2u);
  std::vector<int> rest = read_all();
  EXPECT_EQ(rest.back(), 'Z');
  EXPECT_EQ(script_line(), 3u);
}

TEST_F(ReadchTest, LineFeedAfterASlashIsCounted) {
  open_script("a/\nb");
  read_all();
  EXPECT_EQ(script_line(), 2u);
}

TEST_F(ReadchTest, StartOfLineTracking) {
  open_script("AB C\n  D\nE");
  std::string seen;
  for (int c = readch(h_, 1); c != kEndOfInput; c = readch(h_, 1)) {
    seen += startofline() ? '1' : '0';
  }
  // A, B keep it; the blank clears it; the line feed and return set it;
  // the blanks at the start of a line clear it.
  EXPECT_EQ(seen, "110011000111");
}

TEST_F(ReadchTest, PushbackAndPositions) {
  open_script("0123456789ABCDEF");
  unreadstr("AB");
  EXPECT_EQ(readch(h_, 1), 'A');
  EXPECT_EQ(readch(h_, 1), 'B');
  for (int i = 0; i < 10; ++i) readch(h_, 1);
  unreadch('9');
  unreadch('8');
  EXPECT_EQ(get_pos(h_), 8);
  EXPECT_EQ(peekch(h_), '8');
  EXPECT_EQ(get_pos(h_), 8);
}

// A position is the offset of the next byte of the file: the carriage
// return the reader makes up after a bare line feed is no byte of it, nor
// is the end of input, however often they are read and pushed back.
TEST_F(ReadchTest, PositionsCountOnlyTheFilesOwnBytes) {
  struct Case {
    const char* file;
    std::int32_t label_end, next_line;  // offset of the line end, of "B"
  };
  const Case cases[] = {{"A:\nB", 2, 3}, {"A:\r\nB", 2, 4}, {"A:\n\r\nB", 2, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.file)));
    open_script(c.file);
    readch(h_, 1);
    readch(h_, 1);
    unreadch(readch(h_, 1));  // as a word that ends its line is read
    EXPECT_EQ(get_pos(h_), c.label_end);
    EXPECT_EQ(peek_next(h_), 'B');
    EXPECT_EQ(get_pos(h_), c.label_end);
    while (peekch(h_) != 'B') readch(h_, 1);
    EXPECT_EQ(get_pos(h_), c.next_line);
    unreadch(readch(h_, 1));
    EXPECT_EQ(get_pos(h_), c.next_line);
  }
  open_script("END:");
  for (int i = 0; i < 4; ++i) readch(h_, 1);
  unreadch(readch(h_, 1));  // the end of input
  EXPECT_EQ(get_pos(h_), 4);
}

TEST_F(ReadchTest, SkipWhiteAndPeekNextConsumeNothingElse) {
  open_script("  /* c */ \n\t X");
  EXPECT_EQ(peek_next(h_), 'X');
  EXPECT_EQ(readch(h_, 1), ' ');
  EXPECT_EQ(skip_white(h_), 'X');
  EXPECT_EQ(readch(h_, 1), 'X');
}

TEST_F(ReadchTest, PushbackLimits) {
  open_script("");
  for (int i = 0; i < 2999; ++i) unreadch('x');
  EXPECT_EQ(exit_code([] { unreadch('x'); }), 1);
  EXPECT_EQ(shown(), "Internal error: Unread too many characters in unreadch()\n");
  open_script("");
  main_return_value() = 4;
  EXPECT_EQ(exit_code([] { unreadstr(std::string(3000, 'y')); }), 4);
  EXPECT_EQ(shown(), "Internal error: unread too many characters in unreadstr()\n");
}

TEST_F(ReadchTest, CommentSwallowingTheScript) {
  open_script("A\nB /* open\n\n");
  EXPECT_EQ(exit_code([this] { read_all(); }), 1);
  EXPECT_EQ(shown(), "A comment beginning on line 2\nswallowed the entire script file.\n");
}

TEST_F(ReadchTest, ReadBudget) {
  open_script("ABCDEF");
  max_script() = 3;
  EXPECT_EQ(read_all(), chars("ABC"));
  clr_readch();
  EXPECT_EQ(script_line(), 0u);
  EXPECT_EQ(max_script(), 0x7FFFFFFF);
}

TEST_F(ReadchTest, ReadErrorIsOfferedForRetry) {
  tmp_.file("INSTALL.DAT", "XY");
  vm::Profile p = vm::machine().profile;
  p.read_errors = {{'C', "", 0, 0x0B, 1}};
  boot(p);
  h_ = dos::open("C:\\INSTALL.DAT", dos::kOpenRead).value;
  keys("r");
  EXPECT_EQ(exit_code([&] { EXPECT_EQ(read_all(), chars("XY")); }), -1);
  EXPECT_NE(shown().find("Unable to access disk drive.\n\nIf you have removed"), std::string::npos);
}

TEST_F(ReadchTest, ReadstrReadsOneLine) {
  tmp_.file("DISK.ID", "LABEL\r\nX");
  const int h = dos::open("C:\\DISK.ID", dos::kOpenRead).value;
  std::string buf = "old";
  EXPECT_EQ(readstr(buf, 80, h), 6);
  EXPECT_EQ(buf, "LABEL\r");
  EXPECT_EQ(readstr(buf, 80, h), 1);
  EXPECT_EQ(buf, "X");
  EXPECT_EQ(readstr(buf, 80, h), 0);
  EXPECT_EQ(buf, "X");
  dos::close(h);
  tmp_.file("LONG.TXT", "ABCDEFGH\n");
  const int h2 = dos::open("C:\\LONG.TXT", dos::kOpenRead).value;
  EXPECT_EQ(readstr(buf, 3, h2), 3);
  EXPECT_EQ(buf, "ABC");
  dos::close(h2);
}

}  // namespace

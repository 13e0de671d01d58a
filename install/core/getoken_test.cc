/*
 * Exercises the tokenizer and the readers built on it: single tokens, quoted strings, file names,
 * plain words and function arguments, after a check of the keyword table itself. The script tests
 * open a text through the fixture, which leaves its handle in h_, and then read from that handle.
 * Variables and functions are inserted into project_ first, so that the @names in a text resolve.
 * Fatal cases run inside exit_code, and the text shown on the screen is compared in full, line
 * number included.
 */
#include "install/core/getoken.h"

#include <gtest/gtest.h>

#include "install/core/core_testing.h"
#include "install/core/readch.h"
#include "install/script/requires.h"
#include "platform/dos.h"

namespace {

using core_testing::ScriptTest;

// The code and text of one token; the defaulted comparison lets whole token lists be compared in
// one EXPECT_EQ.
struct Tok {
  int token;
  std::string text;
  bool operator==(const Tok&) const = default;
};

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as Tok; a
// failed list then prints entries such as 45:12.
void PrintTo(const Tok& t, std::ostream* os) { *os << t.token << ":" << t.text; }

class TokenTest : public ScriptTest {
 protected:
  // Reads a whole script into a list. A number is recorded by its value in decimal, so 64K appears
  // as "65536" and not as it was written.
  std::vector<Tok> tokens_of(const std::string& text) {
    open_script(text);
    std::vector<Tok> out;
    for (int t = get_token(h_); t != tok::kEnd; t = get_token(h_)) {
      // big_number and token_string describe the latest token only, so they are read before the
      // next get_token.
      out.push_back({t, t == tok::kNumber ? std::to_string(big_number()) : token_string()});
    }
    return out;
  }
  std::string str(const std::string& text) {
    open_script(text);
    return get_str(h_, project_);
  }
  // The message a script text ends the run with.
  std::string failure(const std::function<void()>& fn) {
    // The message is compared by the caller, but the exit code is checked here, so a run that goes
    // on or ends normally fails too.
    EXPECT_EQ(exit_code(fn), 1);  // a fatal error
    return shown();
  }
};

// Unused slots of the table are null. A synonym has a text of its own, and keyword_target gives
// the slot it stands for; an ordinary entry is its own target.
TEST(KeywordTable, EntriesAndSynonymsAgree) {
  EXPECT_EQ(tokens.size(), 169u);
  int texts = 0;
  for (int i = 0; i < static_cast<int>(tokens.size()); ++i) {
    if (tokens[static_cast<std::size_t>(i)] != nullptr) ++texts;
    const int target = keyword_target(i);
    if (target != i) {
      ASSERT_NE(tokens[static_cast<std::size_t>(i)], nullptr) << i;
      ASSERT_NE(tokens[static_cast<std::size_t>(target)], nullptr) << i;
      // A target must be its own target, so one lookup is enough and synonyms never form a chain.
      EXPECT_EQ(keyword_target(target), target);
    }
  }
  EXPECT_EQ(texts, 127);
  // These are 21 of the 42 null slots (169 - 127). A null slot may still be a token code: Examples
  // gets 149 for a label, which has no keyword text.
  for (int unused : {19,  20,  34,  39,  41,  42,  51,  63,  92,  100, 103,
                     114, 137, 140, 149, 150, 155, 158, 166, 167, 168}) {
    EXPECT_EQ(tokens[static_cast<std::size_t>(unused)], nullptr) << unused;
  }
}

TEST_F(TokenTest, EveryKeywordInAnyCase) {
  for (int i = 1; i <= kLastKeyword; ++i) {
    const char* text = tokens[static_cast<std::size_t>(i)];
    // Null slots and texts without a leading @ are passed over, and so is kAtAt, because "@@"
    // reads back as a single "@" (see Examples).
    if (text == nullptr || text[0] != '@' || i == tok::kAtAt) continue;
    SCOPED_TRACE(text);
    std::string lower = text;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const int want = keyword_target(i);
    // The first text ends with the script and the second at a blank, so both ways of ending a name
    // are covered. The code is that of the target, while the text stays the synonym's own in upper
    // case.
    EXPECT_EQ(tokens_of(text), (std::vector<Tok>{{want, text}}));
    EXPECT_EQ(tokens_of(lower + " "), (std::vector<Tok>{{want, text}}));
  }
}

// Codes are written as plain numbers, so renumbering a token shows up here. Code 0 is given to a
// name that is no keyword and to a character without a code of its own, such as "~".
TEST_F(TokenTest, Examples) {
  struct Case {
    std::string text;
    std::vector<Tok> want;
  };
  // "@!" ends a name without leaving a token, so "@NAME@!X" gives the name and then the letter X.
  // A minus sign belongs to a number only when the digit follows at once. K multiplies by 1024 and
  // M by 1024000. "LABEL:" is a label only at the very start of a line; after a blank or another
  // word it is an ordinary word that keeps its colon. Two-character operators have a code of their
  // own but only their first character as text: "<=" is 300 with "<".
  const Case cases[] = {
      {"@file @FILE @F @FILES", {{13, "@FILE"}, {13, "@FILE"}, {13, "@F"}, {67, "@FILES"}}},
      {"@NAME@!X", {{0, "@NAME"}, {126, "X"}}},
      {"@NAME@X", {{0, "@NAME"}, {0, "@X"}}},
      {"@@ @! 5", {{27, "@"}, {45, "5"}}},
      {"@Welcome @EndWelcome", {{115, "@WELCOME"}, {116, "@ENDWELCOME"}}},
      {"-12 - 12", {{45, "-12"}, {296, "-"}, {45, "12"}}},
      {"64K 1M 2k 3m", {{45, "65536"}, {45, "1024000"}, {45, "2048"}, {45, "3072000"}}},
      {"LABEL: x", {{149, "LABEL"}, {126, "x"}}},
      {" LABEL:", {{44, "LABEL:"}}},
      {"X LABEL:", {{126, "X"}, {44, "LABEL:"}}},
      {"A\nLABEL:", {{126, "A"}, {149, "LABEL"}}},
      {"X X) word", {{126, "X"}, {44, "X)"}, {44, "word"}}},
      {"[x 5", {{0, "["}, {45, "5"}}},
      {"!= ! && & || | <= < >= > == =",
       {{301, "!"},
        {313, "!"},
        {306, "&"},
        {303, "&"},
        {307, "|"},
        {305, "|"},
        {300, "<"},
        {298, "<"},
        {299, ">"},
        {297, ">"},
        {302, "="},
        {0, "="}}},
      {"[= [! % ' ( ) * + / : ? ^ ~ ,",
       {{310, "["},
        {312, "["},
        {294, "%"},
        {311, "'"},
        {308, "("},
        {309, ")"},
        {293, "*"},
        {295, "+"},
        {292, "/"},
        {315, ":"},
        {314, "?"},
        {304, "^"},
        {0, "~"},
        {0, ","}}},
      {"\"a b\" 7", {{120, "a b"}, {45, "7"}}},
      {"12", {{45, "12"}}},  // a number that ends the script keeps its value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokens_of(c.text), c.want);
  }
}

// The text is cut at 255 characters, but the string is still read up to its closing quote: the 45
// left over do not turn into a second token.
TEST_F(TokenTest, LongQuotedStringFillsTokenTextTo255) {
  const auto t = tokens_of("\"" + std::string(300, 'q') + "\"");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].text.size(), 255u);
}

TEST_F(TokenTest, Refusals) {
  struct Case {
    std::string text;
    std::function<void(int)> read;
    std::string message;
  };
  // Reads to the end of the script, for texts that should fail on the way there.
  auto all = [](int h) {
    while (get_token(h) != tok::kEnd) {
    }
  };
  const Case cases[] = {
      {"@" + std::string(254, 'A'), all, "Unterminated string\n"},
      {"x", [](int h) { get_long(h, "Count", 0, 10); },
       "Line: 1 Syntax Error:\n\"a number\" expected but not found\n"},
      {"-5", [](int h) { get_long(h, "Count", 0, 10); },
       "-5 is too low for Count -- number must be at least 0\n"},
      {"11", [](int h) { get_long(h, "Count", 0, 10); },
       "11 is too high for Count -- number may be at most 10\n"},
      {"\n\nab", [](int h) { match(h, "ax"); },
       "Line: 3 Syntax Error:\n\"ax\" expected but not found\n"},
      {"",
       [](int) {
         // Only one token can be held back: a second unget_token with no read in between ends the
         // run.
         unget_token(1);
         unget_token(2);
       },
       "diagnostic: unget_token\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    open_script(c.text);
    EXPECT_EQ(failure([&] { c.read(h_); }), c.message);
  }
  // The longest name that is accepted, 254 characters with its @; it is no keyword, so the code is
  // 0.
  open_script("@" + std::string(253, 'A'));
  EXPECT_EQ(get_token(h_), 0);
}

// Variables of several kinds are set up to show how each is written into a string: integers in
// decimal, drives and bytes as a character, directories fitted to the backslashes around them.
TEST_F(TokenTest, QuotedStrings) {
  Variable* subdir = project_.subdir;
  insert_var(project_, "@N", kInteger, 0)->integer_value = -42;
  insert_var(project_, "@Q", kQString, 0)->string_value = "text";
  // Its string value is never set; in a string it adds nothing, so "@Q@EMPTY" gives just "text".
  insert_var(project_, "@EMPTY", kQString, 0);
  insert_var(project_, "@D", kDrive, 0)->byte_value = 'E';
  insert_var(project_, "@ROOT", kDir, 0)->string_value = "\\";
  // A computed variable: its routine runs when the string mentions it and leaves the result in
  // byte_value.
  Variable* byte = insert_func(project_, "@B", kByteValue,
                               [](Project&, int, Variable& self) { self.byte_value = 'Z'; });
  (void)byte;
  subdir->string_value = "\\APP\\";
  struct Case {
    std::string text, value;
  };
  // "\x" without hex digits gives a zero byte. A directory value loses the backslashes that would
  // double those of the text: "\APP\" between "C:\" and "\README" gives "C:\APP\README", and alone
  // it loses its last one. Keywords come out as their main name in upper case, so "@F" becomes
  // "@FILE". Comment marks inside quotes are plain text. The 67 given to @GETCWD is the code of
  // the letter C.
  const Case cases[] = {
      {R"q("\x41\x\x4a!")q", std::string("A") + '\0' + "J!"},
      {R"q("\"\@\a\b\n\r\t\\")q", "\"@\a\b\n\r\t\\"},
      {R"q("C:\\@SUBDIR\\README")q", "C:\\APP\\README"},
      {R"q("C:\\@ROOT\\README")q", "C:\\README"},
      {R"q("@SUBDIR")q", "\\APP"},
      {R"q("@@ @N @Q@EMPTY @D @B")q", "@ -42 text E Z"},
      {R"q("@If @F @Welcome")q", "@IF @FILE @DISPLAY"},
      {R"q("a/*b*/c//d")q", "a/*b*/c//d"},
      {R"q(  "C:\\@GETCWD()\\X")q", "C:\\X"},  // no doubled backslash at the root
      {R"q("@GETCWD(67)")q", "\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(str(c.text), c.value);
  }
  // The longest string accepted; QuotedStringRefusals shows that 500 characters end the run.
  EXPECT_EQ(str("\"" + std::string(499, 's') + "\""), std::string(499, 's'));
}

// Away from the root, @GETCWD gives the directory with a leading backslash and no trailing one,
// and the text's own backslash before it is not doubled. The argument 99 is a lower-case c, so the
// drive letter may be in either case.
TEST_F(TokenTest, CurrentDirectoryInAString) {
  tmp_.dir("SUB");
  dos::chdir("\\SUB");
  EXPECT_EQ(str(R"q("C:\\@GETCWD()\\X")q"), "C:\\SUB\\X");
  EXPECT_EQ(str(R"q("@GetCwd(99)")q"), "\\SUB");
}

TEST_F(TokenTest, QuotedStringRefusals) {
  // A procedure has no value, so naming it inside a string is an error.
  insert_func(project_, "@PROC", kProcedure, [](Project&, int, Variable&) {});
  struct Case {
    std::string text, message;
  };
  // An unterminated string is reported on the line where reading stopped, with its starting line
  // in the message. In the @GETCWD cases 49 is the digit 1, which is no drive letter, while D is a
  // letter without a drive behind it.
  const Case cases[] = {
      {R"q("\q")q", "Line: 1 Syntax Error:\n\"character following \\\" was not expected\n"},
      {"\n\"" + std::string(500, 's') + "\"",
       "String starting on line 2 exceeds maximum length of 500 bytes\n"},
      {"\"abc\n\n",
       "Line: 3 Syntax Error:\n\"Unterminated quoted string starting on line 1\" "
       "was not expected\n"},
      {R"q("@NOSUCH")q", "Line: 1 Syntax Error:\n\"@NOSUCH\" was not expected\n"},
      {R"q("x@PROC y")q", "Line: 1 Syntax Error:\n\"@PROC\" was not expected\n"},
      {R"q("@GETCWD(49)")q", "Drive specified in @GetCwd() is not a valid drive\n"},
      {R"q("@GETCWD('D')")q", "Drive specified in @GetCwd() is not available\n"},
      {"x", "Line: 1 Syntax Error:\n\"\"\" expected but not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    open_script(c.text);
    EXPECT_EQ(failure([&] { get_str(h_, project_); }), c.message);
  }
}

// get_fname skips leading blanks, puts in the values of variables and stops at the first character
// that cannot be in a name. That character stays unread for the next reader, which is what `rest`
// checks.
TEST_F(TokenTest, FileNames) {
  project_.subdir->string_value = "\\APP\\";
  insert_var(project_, "@Q", kQString, 0)->string_value = "X.TXT";
  insert_var(project_, "@N", kInteger, 0);
  struct Case {
    std::string text, name, rest;
  };
  const Case cases[] = {
      {"  C:@SUBDIR@Q,next", "C:\\APP\\X.TXT", ","},
      {"A.B@@C D", "A.B@C", " "},
      {"{~}$&#!%'`()-_*?^\xFF\"", "{~}$&#!%'`()-_*?^\xFF", "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    open_script(c.text);
    EXPECT_EQ(get_fname(h_, project_), c.name);
    EXPECT_EQ(readch(h_, 1), static_cast<unsigned char>(c.rest[0]));
  }
  // Integer variables, keywords and an empty name are refused. The limit is 255 characters: 256
  // fail here, and the check after the loop accepts exactly 255.
  const std::pair<std::string, std::string> refusals[] = {
      {"@N", "Line: 1 Syntax Error:\n\"@N\" was not expected\n"},
      {"@IF", "Line: 1 Syntax Error:\n\"@IF\" was not expected\n"},
      {" ,", "Line: 1 Syntax Error:\n\"\" was not expected\n"},
      {std::string(256, 'f'), "filename too long\n"},
  };
  for (const auto& [text, message] : refusals) {
    SCOPED_TRACE(text);
    open_script(text);
    EXPECT_EQ(failure([&] { get_fname(h_, project_); }), message);
  }
  open_script(std::string(255, 'f'));
  EXPECT_EQ(get_fname(h_, project_).size(), 255u);
}

TEST_F(TokenTest, SaveAreaBoundsNesting) {
  // @NEST("text @NEST(...)"): every level saves the text read before it.
  insert_func(project_, "@NEST", kQString, [](Project& p, int h, Variable& self) {
    std::optional<std::string> arg;
    getfunction(h, p, {string_arg(arg)});
    self.string_value = "<" + arg.value_or("") + ">";
  });
  // Built from the inside out: "c" gives <c>, "b<c>" gives <b<c>>, and the outer text is put
  // around that.
  EXPECT_EQ(str(R"q("a@NEST("b@NEST("c")")d")q"), "a<b<c>>d");
  std::string text = "\"";
  // Every level leaves 100 characters waiting, 2000 in all. No quote is ever closed, so the
  // expected message must come up before the end of the text is reached.
  for (int i = 0; i < 20; ++i) text += std::string(100, 'p') + "@NEST(\"";
  open_script(text);
  EXPECT_EQ(failure([&] { get_str(h_, project_); }),
            "Exceeded maximum recursion space for argument processing\n");
}

// Blanks and tabs separate words. A word over 255 characters is handed out in pieces, so 300 come
// back as 255 and then 45. No word is left after that, which gives nullopt and not an empty
// string.
TEST_F(TokenTest, Words) {
  open_script("  alpha\tbeta " + std::string(300, 'w'));
  EXPECT_EQ(get_text(h_), "alpha");
  EXPECT_EQ(get_text(h_), "beta");
  EXPECT_EQ(get_text(h_)->size(), 255u);
  EXPECT_EQ(get_text(h_)->size(), 45u);
  EXPECT_EQ(get_text(h_), std::nullopt);
  EXPECT_EQ(get_char(h_), kEndOfInput);
}

TEST_F(TokenTest, FunctionArguments) {
  insert_var(project_, "@DRV", kDrive, 0)->byte_value = 'D';
  insert_var(project_, "@SV", kQString, 0)->string_value = "svalue";
  insert_var(project_, "@NONE", kQString, 0);
  // The 7s mark the targets: an argument that is left out must leave its target as it was.
  std::uint16_t a = 7, b = 7, c = 7;
  open_script("@FN(1,,3) rest");
  // The name has to be read first, because getfunction starts at the opening parenthesis.
  get_token(h_);
  // The result counts the arguments given, not the places: "(1,,3)" has three places and returns
  // 2.
  EXPECT_EQ(getfunction(h_, project_, {optional_args(), word_arg(a), word_arg(b), word_arg(c)}), 2);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(c, 3);
  // getfunction reads just past the closing parenthesis, so the next word follows directly.
  EXPECT_EQ(get_text(h_), "rest");
  // Arguments left out in front: one comma each.
  a = b = c = 7;
  open_script("@FN(, , 3)");
  get_token(h_);
  EXPECT_EQ(getfunction(h_, project_, {optional_args(), word_arg(a), word_arg(b), word_arg(c)}), 1);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(c, 3);

  std::uint8_t ch1 = 0, ch2 = 0;
  std::optional<std::string> s1, s2;
  std::int32_t n = 0;
  a = b = 7;
  open_script("@FN( x , @DRV, \"q\" ,@SV, (2+3)*-1, 4 ) @FN2() @FN3( 9 )");
  get_token(h_);
  // One argument of every kind, with blanks around them. A character may be a bare letter or a
  // drive variable, a string may be quoted or a variable, and a number may be an expression:
  // (2+3)*-1 gives -5.
  EXPECT_EQ(getfunction(h_, project_,
                        {char_arg(ch1), char_arg(ch2), string_arg(s1), string_arg(s2), long_arg(n),
                         word_arg(a)}),
            6);
  EXPECT_EQ(ch1, 'x');
  EXPECT_EQ(ch2, 'D');
  EXPECT_EQ(s1, "q");
  EXPECT_EQ(s2, "svalue");
  EXPECT_EQ(n, -5);
  EXPECT_EQ(a, 4);
  get_token(h_);
  // With optional_args in front, an empty pair of parentheses is accepted and counts 0.
  EXPECT_EQ(getfunction(h_, project_, {optional_args(), word_arg(a)}), 0);
  get_token(h_);
  EXPECT_EQ(getfunction(h_, project_, {optional_args(), word_arg(a), word_arg(b)}), 1);
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 7);
}

// The refusals name the argument's place and the function, and their wording depends on the kind
// wanted and on what was found instead.
TEST_F(TokenTest, FunctionArgumentRefusals) {
  insert_var(project_, "@I", kInteger, 0);
  insert_var(project_, "@NONE", kQString, 0);
  struct Case {
    std::string text;
    int kind;
    std::string message;
  };
  // The same integer variable is refused with one text for a character and another for a string.
  // @NONE is of the right kind but has no value, which is refused as well. 70000 is a valid
  // expression that does not fit a 16-bit word.
  const Case cases[] = {
      {"@FN(@I)", arg_char,
       "Line: 1 Syntax Error:\n\"Single letter or @Drive or @Byte variable\nfor argument 1 in "
       "@FN()\" expected but not found\n"},
      {"@FN(70000)", arg_word,
       "Line: 1 Syntax Error:\n\"Argument 1 in @FN():\nInteger expression result 70000 out of "
       "range\nMust be between 0 and 65535\" was not expected\n"},
      {"@FN(x)", arg_string,
       // the window breaks the line at 72 characters
       "Line: 1 Syntax Error:\n\"Quoted string or @QString variable for argument 1 in @FN()\" "
       "expected bu\nt not found\n"},
      {"@FN(@I)", arg_string,
       "Line: 1 Syntax Error:\n\"Unquoted string constant or @QString variable\nfor argument 1 "
       "in @FN()\" expected but not found\n"},
      {"@FN(@NONE)", arg_string,
       "Line: 1 Syntax Error:\n\"Quoted or unquoted filename constant or @QString variable\n"
       "for argument 1 in @FN()\" expected but not found\n"},
      {"@FN 1", arg_long, "Line: 1 Syntax Error:\n\"(\" expected but not found\n"},
      {"@FN(1 2)", arg_long, "Line: 1 Syntax Error:\n\"number\" was not expected\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    open_script(c.text);
    get_token(h_);
    std::uint8_t ch = 0;
    std::uint16_t w = 0;
    std::optional<std::string> s;
    std::int32_t l = 0;
    // The last branch stands for arg_string. The four targets are declared before the argument
    // because it writes through to one of them.
    FunctionArg arg = c.kind == arg_char   ? char_arg(ch)
                      : c.kind == arg_word ? word_arg(w)
                      : c.kind == arg_long ? long_arg(l)
                                           : string_arg(s);
    EXPECT_EQ(failure([&] { getfunction(h_, project_, {arg}); }), c.message);
  }
}

}  // namespace

/*
 * Turns script characters into tokens, each a number with its text or value held in one shared
 * state, and reads the larger pieces built on them: numbers, words, file names, quoted strings and
 * argument lists. get_token looks at the first character and hands on to the reader for that kind.
 * Strings, file names and arguments look up variables as they are read, and a function looked up
 * may read tokens of its own. So the readers call one another, and the token text can change under
 * a caller that has not copied it.
 */
#include "install/core/getoken.h"

#include <cstdio>
#include <limits>
#include <utility>

#include "install/core/drive_table.h"
#include "install/core/error.h"
#include "install/core/eval.h"
#include "install/core/readch.h"
#include "install/core/var.h"
#include "platform/dos.h"

// The keyword table, one entry per token number; keep in step with the
// synonyms of `keyword_target` (keywords table).
const std::array<const char*, kKeywords> tokens = {
    "INVALID KEYWORD",  // 0
    "@CLS",             // 1
    "@CRC",             // 2
    "@DEFINEDISK",      // 3
    "@DEFINEPROJECT",   // 4
    "@DESC",            // 5
    "@ENDDISK",         // 6
    "@ENDGROUPS",       // 7
    "@ENDOUTDRIVE",     // 8
    "@ENDPROJECT",      // 9
    "@ENDSUBDIR",       // 10
    "@ENDFINISH",       // 11
    "@ENDWELCOME",      // 12
    "@FILE",            // 13
    "@GETGROUPS",       // 14
    "@GETOUTDRIVE",     // 15
    "@GETSUBDIR",       // 16
    "@GROUP",           // 17
    "@LABEL",           // 18
    nullptr,            // 19
    nullptr,            // 20
    "@OUT",             // 21
    "@OUT0K",           // 22
    "@OUT128K",         // 23
    "@OUT360K",         // 24
    "@OUT512K",         // 25
    "@OUT720K",         // 26
    "@@",               // 27
    "@OUT1M",           // 28
    "@OUT1440K",        // 29
    "@OUT5M",           // 30
    "@OUT10M",          // 31
    "@OUT20M",          // 32
    "@OUT30M",          // 33
    nullptr,            // 34
    "@PAUSE",           // 35
    "@PROMPT",          // 36
    "@SELECT",          // 37
    "@SET",             // 38
    nullptr,            // 39
    "@FINISH",          // 40
    nullptr,            // 41
    nullptr,            // 42
    "@WELCOME",         // 43
    "STRING",           // 44
    "NUMBER",           // 45
    "@SIZE",            // 46
    "@MACRO",           // 47
    "@SETMACRO",        // 48
    "@APPENDTO",        // 49
    "@DECOMPRESS",      // 50
    nullptr,            // 51
    "@EXECUTE",         // 52
    "@VERIFY",          // 53
    "@BEGINLIB",        // 54
    "@ENDLIB",          // 55
    "@OUTABS",          // 56
    "@REQUIRES",        // 57
    "@CHDIR",           // 58
    "@CHDRIVE",         // 59
    "@GETOPTION",       // 60
    "@OPTION",          // 61
    "@ENDOPTION",       // 62
    nullptr,            // 63
    "@UNUSEDTOKEN",     // 64
    "@SCRIPTSIZE",      // 65
    "@PATH",            // 66
    "@FILES",           // 67
    "@BUFFERS",         // 68
    "@SHELL",           // 69
    "@LASTDRIVE",       // 70
    "@BREAK",           // 71
    "@STACKS",          // 72
    "@ON",              // 73
    "@OFF",             // 74
    "@SETAUTOEXEC",     // 75
    "@ENDAUTOEXEC",     // 76
    "@SETCONFIG",       // 77
    "@ENDCONFIG",       // 78
    "@VERBATIM",        // 79
    "@DEVICE",          // 80
    "@HARDDISK",        // 81
    "@OVERWRITE",       // 82
    "@ASKOVERWRITE",    // 83
    "@DISKPROTO",       // 84
    "@SCREENPROTO",     // 85
    "@TERSE",           // 86
    "@CHECKBOX",        // 87
    "@IF",              // 88
    "@ELSEIF",          // 89
    "@ELSE",            // 90
    "@ENDIF",           // 91
    nullptr,            // 92
    nullptr,            // 93
    nullptr,            // 94
    nullptr,            // 95
    nullptr,            // 96
    nullptr,            // 97
    nullptr,            // 98
    nullptr,            // 99
    nullptr,            // 100
    "@NOOVERWRITE",     // 101
    "@ABORT",           // 102
    nullptr,            // 103
    nullptr,            // 104
    nullptr,            // 105
    nullptr,            // 106
    nullptr,            // 107
    nullptr,            // 108
    nullptr,            // 109
    nullptr,            // 110
    nullptr,            // 111
    nullptr,            // 112
    nullptr,            // 113
    nullptr,            // 114
    "@DISPLAY",         // 115
    "@ENDDISPLAY",      // 116
    "@INTEGER",         // 117
    "@DIR",             // 118
    "@DRIVE",           // 119
    "@QSTRING",         // 120
    "@DEFINEVARS",      // 121
    "@ENDVARS",         // 122
    "@DEFAULT",         // 123
    "@SUPPRESS",        // 124
    "@FORMAT",          // 125
    "@BYTE",            // 126
    "@GETSTRING",       // 127
    "@ENDSTRING",       // 128
    "@GETINTEGER",      // 129
    "@ENDINTEGER",      // 130
    "@F",               // 131
    "@S",               // 132
    "@O",               // 133
    "@A",               // 134
    "@GETQSTRING",      // 135
    "@GETDIR",          // 136
    nullptr,            // 137
    nullptr,            // 138
    nullptr,            // 139
    nullptr,            // 140
    "@CHAIN",           // 141
    "@CHMOD",           // 142
    "@COPY",            // 143
    "@MKDIR",           // 144
    "@RMDIR",           // 145
    "@RENAME",          // 146
    "@DELETE",          // 147
    "@GOTO",            // 148
    nullptr,            // 149
    nullptr,            // 150
    "@GETCWD",          // 151
    "@SETREPLACE",      // 152
    "@SETAPPEND",       // 153
    "@SETPREPEND",      // 154
    nullptr,            // 155
    nullptr,            // 156
    nullptr,            // 157
    nullptr,            // 158
    "@BEGINPATCH",      // 159
    "@ENDPATCH",        // 160
    "@SIMULATE",        // 161
    "@ENDSIMULATE",     // 162
    "@FILEATTR",        // 163
    "@GETOPTION2",      // 164
    "@PAUSEX",          // 165
    nullptr,            // 166
    nullptr,            // 167
    nullptr,            // 168
};

namespace {

// Keywords read as another keyword: @ENDWELCOME, @WELCOME, @F, @S, @O, @A,
// @GETQSTRING, @GETDIR, @FILEATTR (keywords table).
constexpr std::array<std::pair<int, int>, 9> kSynonyms = {{{12, 116},
                                                           {43, 115},
                                                           {131, 13},
                                                           {132, 46},
                                                           {133, 21},
                                                           {134, 49},
                                                           {135, 127},
                                                           {136, 16},
                                                           {163, 142}}};

// What get_token leaves for its caller: string for names, words, labels and quoted strings,
// big_number for numbers. Later reads overwrite them. pushed is kept apart from pushed_token so
// that any token number can wait in the slot, 0 included.
struct TokenizerState {
  std::string string;
  std::int32_t big_number = 0;
  int pushed_token = 0;
  bool pushed = false;
  std::size_t save_top = 0;  // bytes of `getoken_buf` in use
  int skipping = 0;          // SkippedText guards alive
};

TokenizerState& state() {
  static TokenizerState s;
  return s;
}

// Changes a to z only and passes other values through, so it does not depend on a locale.
int to_upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Keeps the partial text of a file name or string in the save area while a
// variable (perhaps a function that reads names and strings itself) is
// looked up.
class SaveArea {
 public:
  // Only counts the bytes; the partial text itself stays in the caller's string. The limit is
  // tested before the bytes are added, so a refused SaveArea leaves the total as it was. Nested
  // lookups add up: partial texts of 10 and 20 characters take 12 + 22 = 34 bytes.
  explicit SaveArea(std::size_t length) : bytes_(length + 2) {
    if (state().save_top + bytes_ > kSaveArea) {
      error("Exceeded maximum recursion space for argument processing");
    }
    state().save_top += bytes_;
  }
  ~SaveArea() { state().save_top -= bytes_; }
  // A copy would give the same bytes back twice.
  SaveArea(const SaveArea&) = delete;
  SaveArea& operator=(const SaveArea&) = delete;

 private:
  std::size_t bytes_;
};

// The guard lives until lookup_var has returned, so whatever a function reads in the meantime is
// counted on top of partial.
Variable* lookup_saved(Project& project, int handle, const std::string& partial) {
  SaveArea save(partial.size());
  return lookup_var(project, handle, token_string());
}

// Reads an at-sign name; the at-sign has been read.
int at_name(int handle) {
  auto& s = state();
  s.string.assign(1, '@');  // not = "@": g++ 12 warns falsely (-Wrestrict) at -O2
  int c = readch(handle, 1);
  while (is_letter(c) || is_digit(c)) {
    s.string.push_back(static_cast<char>(to_upper(c)));
    // The at-sign counts too, so the longest name accepted is 254 characters with it.
    if (s.string.size() >= 255) error("Unterminated string");
    c = readch(handle, 1);
  }
  const bool lone = s.string.size() == 1;
  if (lone && c == '@') return tok::kAtAt;
  // A lone @! yields no token of its own: reading goes on with whatever follows.
  if (lone && c == '!') return get_token(handle);
  // @! directly after a name ends it and is swallowed, so that letters can follow: @AV@!X is the
  // name @AV and then X. Otherwise the two characters go back last first, so that the at-sign is
  // read again before next.
  if (c == '@') {
    const int next = readch(handle, 1);
    if (next != '!') {
      unreadch(next);
      unreadch(c);
    }
  } else {
    unreadch(c);
  }
  // The name is in upper case by now, as the table is, which makes keywords independent of case.
  // Entries such as STRING cannot match, because the name begins with an at-sign. A name without
  // an entry is left for the caller to look up.
  for (int i = 0; i <= kLastKeyword; ++i) {
    if (tokens[static_cast<std::size_t>(i)] != nullptr &&
        s.string == tokens[static_cast<std::size_t>(i)]) {
      return keyword_target(i);
    }
  }
  return tok::kName;
}

// The first letter has been put back, so get_text reads the word whole into the token text. A
// single character is a kByte; at the start of a line ab: becomes the label ab, elsewhere it stays
// the word ab: with its colon.
int word_token(int handle, bool at_start) {
  auto& s = state();
  get_text(handle);
  if (s.string.size() == 1) return tok::kByte;
  if (at_start && !s.string.empty() && s.string.back() == ':') {
    s.string.pop_back();
    return tok::kLabel;
  }
  return tok::kWord;
}

std::string token_text_of(int t) {
  return t == tok::kName ? state().string : std::string(keyword_text(t));
}

// Passes over a function's argument list inside a string that is skipped:
// parentheses are balanced, strings and quoted characters inside are read
// whole, nothing is evaluated.
void skip_arguments(int handle, Project& project) {
  // The opening parenthesis is still to be read, so depth goes to 1 first and its partner brings
  // it back to 0: in (a(b)c) it runs 1, 2, 1, 0.
  int depth = 0;
  for (;;) {
    const int c = readch(handle, 1);
    if (c == kEndOfInput) return;
    if (c == '"') {
      // get_str reads the opening quote itself. Parentheses inside the string are then not
      // counted.
      unreadch(c);
      get_str(handle, project);
    } else if (c == '\'') {
      // Takes the quoted character and the closing apostrophe unseen, so that ')' does not close
      // the list.
      readch(handle, 0);
      readch(handle, 1);
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth <= 0) {
      return;
    }
  }
}

// Looks at the next character and consumes it when it is `want`.
bool follows(int handle, int want) {
  const int c = readch(handle, 1);
  if (c == want) return true;
  unreadch(c);
  return false;
}

// get_token has already put c in the token text, so a comma or a single = comes back as a kName
// carrying that character.
int operator_token(int handle, int c) {
  switch (c) {
    case '!':
      return follows(handle, '=') ? tok::kNotEq : tok::kBang;
    case '&':
      return follows(handle, '&') ? tok::kAndAnd : tok::kAmp;
    case '|':
      return follows(handle, '|') ? tok::kOrOr : tok::kBar;
    case '<':
      return follows(handle, '=') ? tok::kLessEq : tok::kLess;
    case '>':
      return follows(handle, '=') ? tok::kGreaterEq : tok::kGreater;
    case '=':
      return follows(handle, '=') ? tok::kEqEq : tok::kName;
    case '[': {
      const int next = readch(handle, 1);
      return next == '!' ? tok::kNotInGroup : next == '=' ? tok::kInGroup : tok::kName;
    }
    case '%':
      return tok::kPercent;
    case '\'':
      return tok::kApostrophe;
    case '(':
      return tok::kOpenParen;
    case ')':
      return tok::kCloseParen;
    case '*':
      return tok::kStar;
    case '+':
      return tok::kPlus;
    case '-':
      return tok::kMinus;
    case '/':
      return tok::kSlash;
    case ':':
      return tok::kColon;
    case '?':
      return tok::kQuestion;
    case '^':
      return tok::kCaret;
    default:
      return tok::kName;
  }
}

// The -1 for any other character is what ends the digit loop in escape.
int hex_digit(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escape after a backslash in a quoted string; -2 for a backslash.
int escape(int handle) {
  const int c = readch(handle, 0);
  switch (c) {
    case '"':
      return '"';
    case '@':
      return '@';
    case 'a':
      return 0x07;
    case 'b':
      return 0x08;
    case 'n':
      return 0x0A;
    case 'r':
      return 0x0D;
    case 't':
      return 0x09;
    case '\\':
      // Told apart from the other escapes because get_str may drop this backslash after an
      // inserted directory.
      return -2;
    case 'x':
    case 'X': {
      // Takes as many hex digits as follow and keeps the low eight bits: the digits 141 run
      // through 0x01 and 0x14 to 0x141 & 0xFF = 0x41. With no digit the value is 0.
      unsigned value = 0;
      int d = readch(handle, 0);
      while (hex_digit(d) >= 0) {
        value = (value * 16 + static_cast<unsigned>(hex_digit(d))) & 0xFF;
        d = readch(handle, 0);
      }
      unreadch(d);
      return static_cast<int>(value);
    }
    default:
      unexpected("character following \\");
  }
}

// Drops a backslash that directly precedes an inserted directory.
void join_directory(std::string& value, std::string_view dir) {
  if (value.size() >= 2 && value.back() == '\\' && !dir.empty() && dir.front() == '\\') {
    value.pop_back();
  }
  value += dir;
}

// @GETCWD inside a quoted string: the directory without its drive.
void insert_getcwd(int handle, Project& project, std::string& value) {
  // read_getcwd begins with the drive letter and a colon, so C:\DOS goes in as \DOS.
  join_directory(value, read_getcwd(handle, project).substr(2));
}

// A variable's value inside a quoted string. Returns true when a directory
// was inserted.
bool insert_variable(int handle, Project& project, std::string& value) {
  // Copied before the lookup, since a function run by it may read tokens and replace the text that
  // the messages need.
  const std::string name = token_string();
  Variable* v = lookup_saved(project, handle, value);
  if (v == nullptr) unexpected("%s", name.c_str());
  switch (v->kind) {
    case kInteger:
      value += std::to_string(v->integer_value);
      return false;
    case kQString:
      if (v->string_value) value += *v->string_value;
      return false;
    case kDrive:
    case kByteValue:
      // A zero byte adds nothing, so no NUL gets into the string this way.
      if (v->byte_value != 0) value.push_back(static_cast<char>(v->byte_value));
      return false;
    case kDir: {
      std::string dir = v->string_value.value_or("");
      if (dir.size() > 1 && dir.back() == '\\') dir.pop_back();
      join_directory(value, dir);
      return true;
    }
    default:
      // A procedure or a label has no value to show.
      unexpected("%s", name.c_str());
  }
}

}  // namespace

// One step is enough, as no target in kSynonyms is itself a synonym: 131 (@F) gives 13 (@FILE).
// New pairs have to keep to that.
int keyword_target(int number) {
  for (const auto& [synonym, target] : kSynonyms) {
    if (synonym == number) return target;
  }
  return number;
}

// Gaps in the table and numbers outside it give an empty text, so the result is never null and can
// go straight into a std::string.
const char* keyword_text(int number) {
  if (number < 0 || number >= static_cast<int>(kKeywords)) return "";
  const char* text = tokens[static_cast<std::size_t>(number)];
  return text == nullptr ? "" : text;
}

std::string& token_string() { return state().string; }
std::int32_t& big_number() { return state().big_number; }

// Also empties the put-back slot and zeroes both counters, so no SaveArea or SkippedText may be
// alive: its destructor would then take the new count below zero. The two hooks lie outside the
// state and stay set.
void init_getoken() {
  auto& s = state();
  s = TokenizerState{};
}

int get_token(int handle) {
  auto& s = state();
  // Returns before the text is cleared: token_string and big_number are whatever was read last,
  // and belong to this token only if nothing was read in between.
  if (s.pushed) {
    s.pushed = false;
    return s.pushed_token;
  }
  s.string.clear();
  skip_white(handle);
  // Asked after the white space and before the first character is taken, so that the answer is
  // about this token; it decides whether a word ending in a colon is a label.
  const bool at_start = startofline() != 0;
  const int c = readch(handle, 1);
  if (c == kEndOfInput) return tok::kEnd;
  if (c == '@') return at_name(handle);
  // A minus directly before a digit belongs to the number, so 10 -4 is two numbers, while 10 - 4
  // has an operator between them. The token text stays empty.
  if (is_digit(c) || (c == '-' && is_digit(peekch(handle)))) {
    unreadch(c);
    get_long(handle, "Token", std::numeric_limits<std::int32_t>::min(),
             std::numeric_limits<std::int32_t>::max());
    return tok::kNumber;
  }
  if (is_letter(c)) {
    unreadch(c);
    return word_token(handle, at_start);
  }
  if (c == '"') {
    unreadch(c);
    // Held in a local first, because names inside the string come through get_token and overwrite
    // the token text. The token keeps at most kTokenText characters; get_str gives the whole
    // string.
    const std::string value = get_str(handle, registered_project());
    s.string = value.substr(0, kTokenText);
    return tok::kQString;
  }
  s.string.assign(1, static_cast<char>(c));
  return operator_token(handle, c);
}

// There is one slot, and a second token put back ends the run instead of replacing the first.
// get_char, match, get_long and get_text do not look at the slot; they read the characters after a
// waiting token.
void unget_token(int token) {
  auto& s = state();
  if (s.pushed) error("diagnostic: unget_token");
  s.pushed_token = token;
  s.pushed = true;
}

bool token_waiting() { return state().pushed; }

// A count rather than a flag, so that guards can nest: text stays skipped until the last one is
// gone.
SkippedText::SkippedText() { ++state().skipping; }
SkippedText::~SkippedText() { --state().skipping; }

int get_char(int handle) {
  skip_white(handle);
  return readch(handle, 1);
}

// White space may stand before the text. What was read before a mismatch is not put back, since
// expected does not return.
void match(int handle, std::string_view text) {
  skip_white(handle);
  for (char want : text) {
    if (readch(handle, 1) != static_cast<unsigned char>(want)) {
      expected("%s", std::string(text).c_str());
    }
  }
}

std::int32_t get_long(int handle, const char* name, std::int32_t low, std::int32_t high) {
  auto& s = state();
  skip_white(handle);
  int c = readch(handle, 1);
  const bool negative = c == '-';
  if (negative) c = readch(handle, 1);
  if (!is_digit(c)) expected("a number");
  // Unsigned, so that -2147483648 can be read: its digits make 2147483648, too large for an int32,
  // and 0 - value gives the bit pattern of the lowest int32.
  std::uint32_t value = 0;
  while (is_digit(c)) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    c = readch(handle, 1);
  }
  // The suffix scales the number before the sign and the range are applied: 2k is 2048, 3m is
  // 3072000.
  if (c == 'k' || c == 'K') {
    value *= 1024;
  } else if (c == 'm' || c == 'M') {
    value *= 1024000;
  } else {
    // The end of input too, so that a number that ends the script is read
    // as written and its caller still sees the end.
    unreadch(c);
  }
  if (negative) value = 0 - value;
  const auto signed_value = static_cast<std::int32_t>(value);
  s.big_number = signed_value;
  if (signed_value < low) {
    error("%ld is too low for %s -- number must be at least %ld", static_cast<long>(signed_value),
          name, static_cast<long>(low));
  }
  if (signed_value > high) {
    error("%ld is too high for %s -- number may be at most %ld", static_cast<long>(signed_value),
          name, static_cast<long>(high));
  }
  return signed_value;
}

// Stops only at white space, the end of input or kTokenText characters, so punctuation stays in
// the word. The rest of a longer word is left for the next read. At the end of input the token
// text is left alone.
std::optional<std::string> get_text(int handle) {
  auto& s = state();
  skip_white(handle);
  std::string word;
  int c = readch(handle, 1);
  while (c != kEndOfInput && !is_white(c) && word.size() < kTokenText) {
    word.push_back(static_cast<char>(c));
    c = readch(handle, 1);
  }
  unreadch(c);
  if (word.empty() && c == kEndOfInput) return std::nullopt;
  s.string = word;
  return word;
}

// Space, comma, quotation mark and equals sign are not in the set and so end a file name.
// Parentheses are in it: A.TXT) is read whole, closing parenthesis included.
bool isfile(int c) {
  if (c == 0xFF) return true;
  const int l = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  if ((l >= 'a' && l <= 'z') || is_digit(l)) return true;
  static constexpr std::string_view kOthers = ".:\\/$&#@!%'`()-{}_*?~^";
  return l > 0 && l < 0x80 && kOthers.find(static_cast<char>(l)) != std::string_view::npos;
}

std::string get_fname(int handle, Project& project) {
  std::string name;
  skip_white(handle);
  for (;;) {
    const int c = readch(handle, 1);
    if (c == kEndOfInput) break;
    if (!isfile(c)) {
      unreadch(c);
      break;
    }
    if (c != '@') {
      name.push_back(static_cast<char>(c));
    } else {
      unreadch(c);
      const int t = get_token(handle);
      if (t == tok::kAtAt) {
        name.push_back('@');
      } else if (t == tok::kName) {
        const std::string var_name = token_string();
        Variable* v = lookup_saved(project, handle, name);
        // Only directories and strings can be part of a file name; one without a value adds
        // nothing.
        if (v == nullptr || (v->kind != kDir && v->kind != kQString)) {
          unexpected("%s", var_name.c_str());
        }
        if (v->string_value) name += *v->string_value;
      } else {
        unexpected("%s", token_string().c_str());
      }
    }
    // Tested after each addition, a whole variable included, so a name that is returned is shorter
    // than kFileName.
    if (name.size() >= kFileName) error("filename too long");
  }
  if (name.empty()) unexpected("%s", "");
  return name;
}

namespace {
// Called with each finished string, those in a function's arguments before the string around them;
// null calls nothing.
StringReadHook string_read_hook = nullptr;
}  // namespace

std::string get_str(int handle, Project& project) {
  skip_white(handle);
  // The messages name the opening line, because a missing quote is noticed only at the end of the
  // input, perhaps many lines on.
  const std::uint32_t start = script_line();
  match(handle, "\"");
  std::string value;
  bool after_dir = false;
  for (;;) {
    // Holds for one round only: true just for the character directly after an inserted directory.
    const bool dir_position = after_dir;
    after_dir = false;
    const int c = readch(handle, 0);
    if (c == kEndOfInput) {
      unexpected("Unterminated quoted string starting on line %lu",
                 static_cast<unsigned long>(start));
    }
    if (c == '"') break;
    if (c == '\\') {
      const int e = escape(handle);
      if (e != -2) {
        value.push_back(static_cast<char>(e));
      } else if (!(dir_position && !value.empty() && value.back() == '\\')) {
        value.push_back('\\');
      }
    } else if (c == '@' && state().skipping > 0) {
      // Skipped text: the names stand as written and nothing runs.
      unreadch(c);
      const int t = get_token(handle);
      if (t == tok::kEnd) {
        unexpected("Unterminated quoted string starting on line %lu",
                   static_cast<unsigned long>(start));
      }
      value += t == tok::kAtAt ? std::string("@") : token_text_of(t);
      const Variable* v = t == tok::kName ? find_var(project, state().string) : nullptr;
      const bool function = t == tok::kGetCwd || (v != nullptr && (v->flags & kComputed) != 0);
      // A quotation mark among the arguments would otherwise end the outer string. The list is
      // passed over and adds nothing to value.
      if (function && peekch(handle) == '(') skip_arguments(handle, project);
    } else if (c == '@') {
      unreadch(c);
      const int t = get_token(handle);
      if (t == tok::kAtAt) {
        value.push_back('@');
      } else if (t == tok::kGetCwd) {
        insert_getcwd(handle, project, value);
        after_dir = true;
      } else if (t == tok::kName) {
        after_dir = insert_variable(handle, project, value);
      } else if (t == tok::kEnd) {
        unexpected("Unterminated quoted string starting on line %lu",
                   static_cast<unsigned long>(start));
      } else {
        // A keyword goes in as its table text, so in upper case and, for a synonym, under its
        // target's name.
        value += keyword_text(t);
      }
    } else {
      value.push_back(static_cast<char>(c));
    }
    // Tested after the addition, so a long variable is caught as well as long text, and the string
    // returned has fewer than kStringBuffer characters.
    if (value.size() >= kStringBuffer) {
      error("String starting on line %lu exceeds maximum length of %d bytes",
            static_cast<unsigned long>(start), static_cast<int>(kStringBuffer));
    }
  }
  if (string_read_hook != nullptr) string_read_hook(value);
  return value;
}

std::string read_getcwd(int handle, Project& project) {
  // -1 marks an argument left out, as getfunction does not write what it does not read; the
  // current drive then stays in letter.
  std::int32_t drive = -1;
  int letter = 'A' + dos::get_drive();
  if (getfunction(handle, project, {optional_args(), long_arg(drive)}) > 0 && drive != -1) {
    letter = to_upper(drive & 0xFF);
    // Tested before the table is asked, because i_drive_table ends the run on an index outside 0
    // to 25.
    if (!is_letter(letter)) error("Drive specified in @GetCwd() is not a valid drive");
    if ((i_drive_table(letter - 'A').drive_flags & kDriveExists) == 0) {
      error("Drive specified in @GetCwd() is not available");
    }
  }
  // The table counts drives from 0 and dos::getcwd from 1: for c the letter is C, the index 2 and
  // the drive number 3.
  return std::string(1, static_cast<char>(letter)) + ":\\" + dos::getcwd(letter - 'A' + 1).value;
}

// getfunction looks for commas and the closing parenthesis as characters, not tokens, so these
// must go back into the input; a comma is a kName with its own text. Tokens of other kinds wait in
// the slot for get_token.
void put_back_token(int token) {
  if (token == tok::kCloseParen) {
    unreadch(')');
  } else if (token == tok::kName) {
    unreadstr(token_string());
  } else {
    unget_token(token);
  }
}

namespace {

// Told the function's name once its closing parenthesis has been read; null calls nothing.
ArgumentsReadHook arguments_read_hook = nullptr;

void read_argument(int handle, Project& project, const FunctionArg& a, int argno,
                   const std::string& name) {
  switch (a.kind) {
    case arg_char: {
      // A character other than an at-sign is the value itself, without quotes; an at-sign starts a
      // variable, which has to be a drive or a byte.
      const int c = get_char(handle);
      if (c != '@') {
        *a.c = static_cast<std::uint8_t>(c);
        return;
      }
      unreadch(c);
      const int t = get_token(handle);
      Variable* v = t == tok::kName ? lookup_var(project, handle, token_string()) : nullptr;
      if (v == nullptr || (v->kind != kDrive && v->kind != kByteValue)) {
        expected("Single letter or @Drive or @Byte variable\nfor argument %d in %s()", argno,
                 name.c_str());
      }
      *a.c = v->byte_value;
      return;
    }
    case arg_word: {
      const std::int32_t value = get_expression(project, handle);
      // Tested before narrowing to 16 bits, where 65536 would become 0.
      if (value < 0 || value > 65535) {
        unexpected(
            "Argument %d in %s():\nInteger expression result %ld out of range\nMust be "
            "between 0 and %ld",
            argno, name.c_str(), static_cast<long>(value), 65535L);
      }
      *a.word = static_cast<std::uint16_t>(value);
      // get_expression leaves its ending token to be read; reading it and putting it back turns a
      // comma or parenthesis into characters again for getfunction.
      put_back_token(get_token(handle));
      return;
    }
    case arg_long:
      *a.number = get_expression(project, handle);
      put_back_token(get_token(handle));
      return;
    case arg_string: {
      // skip_white gives the next character without taking it, so get_str still finds its quote
      // and get_token its at-sign.
      const int c = skip_white(handle);
      if (c == '"') {
        *a.text = get_str(handle, project);
        return;
      }
      if (c != '@') {
        expected("Quoted string or @QString variable for argument %d in %s()", argno, name.c_str());
      }
      const int t = get_token(handle);
      Variable* v = t == tok::kName ? lookup_var(project, handle, token_string()) : nullptr;
      if (v == nullptr || v->kind != kQString) {
        expected("Unquoted string constant or @QString variable\nfor argument %d in %s()", argno,
                 name.c_str());
      }
      // A string variable can exist without a value; that is refused here, whereas inside a quoted
      // string it adds nothing.
      if (!v->string_value) {
        expected(
            "Quoted or unquoted filename constant or @QString variable\nfor argument %d in "
            "%s()",
            argno, name.c_str());
      }
      *a.text = *v->string_value;
      return;
    }
    default:
      error("Internal error: argument kind %d", a.kind);
  }
}

}  // namespace

int getfunction(int handle, Project& project, std::initializer_list<FunctionArg> args) {
  // The caller has just read the function's name, so the token text still holds it; reading the
  // arguments may overwrite it, hence the copy.
  const std::string name = token_string();
  match(handle, "(");
  bool optional = false;
  int argno = 0;
  int count = 0;
  for (const auto& a : args) {
    if (a.kind < 0) break;
    if (a.kind == arg_optional) {
      // The marker is no argument itself; those after it may be left out.
      optional = true;
      continue;
    }
    // A comma after an argument that was read separates; any other comma
    // stands for an argument left out.
    int c = skip_white(handle);
    // In (3,,5) with three optional arguments the first comma is passed here, the second stands
    // for the missing argument, and 5 fills the third: count is 2. In (,5) nothing was read before
    // the comma, so it marks the first as missing.
    if (count > 0 && c == ',') {
      readch(handle, 1);
      c = skip_white(handle);
    }
    if (optional && c == ')') break;
    ++argno;
    if (optional && c == ',') {
      readch(handle, 1);
      continue;
    }
    read_argument(handle, project, a, argno, name);
    ++count;
  }
  skip_white(handle);
  match(handle, ")");
  if (arguments_read_hook != nullptr) arguments_read_hook(name);
  // The number of arguments read, not the position of the last: (,5) gives 1.
  return count;
}

// One hook is held at a time: a new one replaces the old, and null switches it off.
void set_arguments_read_hook(ArgumentsReadHook hook) { arguments_read_hook = hook; }

void set_string_read_hook(StringReadHook hook) { string_read_hook = hook; }

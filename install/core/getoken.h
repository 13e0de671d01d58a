// The tokenizer and the keyword table: keywords, names, numbers, words,
// quoted strings, labels and operators, read through the source reader;
// and the lower-level readers statements use directly (numbers with bounds,
// words, file names and quoted strings with substitution, function
// argument lists). Errors end the run through the diagnostics.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

struct Project;

// Token numbers. Keywords share the numbering with the other tokens.
namespace tok {
inline constexpr int kEnd = -1;
inline constexpr int kName = 0;  // an at-sign name that is no keyword, or a lone character
inline constexpr int kCls = 1, kDefineDisk = 3, kDefineProject = 4, kEndDisk = 6, kEndGroups = 7,
                     kEndOutDrive = 8, kEndProject = 9, kEndSubdir = 10, kEndFinish = 11,
                     kFile = 13, kGetGroups = 14, kGetOutDrive = 15, kGetSubdir = 16, kGroup = 17,
                     kLabelKw = 18, kAtAt = 27, kPause = 35, kPrompt = 36, kSet = 38, kFinish = 40,
                     kWord = 44, kNumber = 45, kSize = 46, kAppendTo = 49, kExecute = 52,
                     kVerify = 53, kRequires = 57, kChdir = 58, kChdrive = 59, kGetOption = 60,
                     kOption = 61, kEndOption = 62, kSetAutoexec = 75, kEndAutoexec = 76,
                     kSetConfig = 77, kEndConfig = 78, kHardDisk = 81, kTerse = 86, kCheckBox = 87,
                     kIf = 88, kElseIf = 89, kElse = 90, kEndIf = 91, kAbort = 102, kDisplay = 115,
                     kEndDisplay = 116, kInteger = 117, kDir = 118, kDrive = 119, kQString = 120,
                     kDefineVars = 121, kEndVars = 122, kDefault = 123, kByte = 126,
                     kGetString = 127, kEndString = 128, kGetInteger = 129, kEndInteger = 130,
                     kChain = 141, kChmod = 142, kCopy = 143, kMkdir = 144, kRmdir = 145,
                     kRename = 146, kDelete = 147, kGoto = 148, kLabel = 149, kGetCwd = 151,
                     kBeginPatch = 159, kEndPatch = 160, kSimulate = 161, kEndSimulate = 162,
                     kGetOption2 = 164, kPauseX = 165;
// The plan's keywords: @File clauses, the @Out family, libraries, menus.
inline constexpr int kCrc = 2, kOut = 21, kOut0K = 22, kOut128K = 23, kOut360K = 24, kOut512K = 25,
                     kOut720K = 26, kOut1M = 28, kOut1440K = 29, kOut5M = 30, kOut10M = 31,
                     kOut20M = 32, kOut30M = 33, kSetMacro = 48, kDecompress = 50, kBeginLib = 54,
                     kEndLib = 55, kOutAbs = 56, kOverwrite = 82, kAskOverwrite = 83,
                     kNoOverwrite = 101, kSuppress = 124;
// Operators.
inline constexpr int kSlash = 292, kStar = 293, kPercent = 294, kPlus = 295, kMinus = 296,
                     kGreater = 297, kLess = 298, kGreaterEq = 299, kLessEq = 300, kNotEq = 301,
                     kEqEq = 302, kAmp = 303, kCaret = 304, kBar = 305, kAndAnd = 306, kOrOr = 307,
                     kOpenParen = 308, kCloseParen = 309, kInGroup = 310, kApostrophe = 311,
                     kNotInGroup = 312, kBang = 313, kQuestion = 314, kColon = 315;
}  // namespace tok

inline constexpr std::size_t kKeywords = 169;
inline constexpr int kLastKeyword = 166;
inline constexpr std::size_t kTokenText = 255;  // `string` holds at most this many
inline constexpr std::size_t kFileName = 256;   // file-name buffer
inline constexpr std::size_t kStringBuffer = 500;
inline constexpr std::size_t kSaveArea = 2000;  // `getoken_buf`

// The keyword table, indexed by token number (null: unused number).
extern const std::array<const char*, kKeywords> tokens;
// The token a keyword number stands for (its synonym's target, or itself).
int keyword_target(int number);
// Text of a token number for messages: the keyword text ("" if none).
const char* keyword_text(int number);

// The last token's text and the last number read.
std::string& token_string();
std::int32_t& big_number();

// Start-up state (set by `init`): no token put back, an empty save area.
void init_getoken();

int get_token(int handle);
void unget_token(int token);
// Is a token waiting that `unget_token` put back?
bool token_waiting();

// While one lives, quoted strings are read without looking anything up:
// text that is passed over (a branch not taken, the search for a label)
// runs no function and needs no variable to exist yet.
class SkippedText {
 public:
  SkippedText();
  ~SkippedText();
  SkippedText(const SkippedText&) = delete;
  SkippedText& operator=(const SkippedText&) = delete;
};
int get_char(int handle);
void match(int handle, std::string_view text);
std::int32_t get_long(int handle, const char* name, std::int32_t low, std::int32_t high);
std::optional<std::string> get_text(int handle);
std::string get_fname(int handle, Project& project);
std::string get_str(int handle, Project& project);
bool isfile(int c);

// Kinds of function arguments.
inline constexpr int arg_optional = 0, arg_char = 1, arg_word = 2, arg_string = 5, arg_long = 7;

// One (kind, destination) pair of `getfunction`.
struct FunctionArg {
  int kind = arg_optional;
  std::uint8_t* c = nullptr;
  std::uint16_t* word = nullptr;
  std::optional<std::string>* text = nullptr;
  std::int32_t* number = nullptr;
};
inline FunctionArg optional_args() { return {}; }
inline FunctionArg char_arg(std::uint8_t& dest) {
  return {arg_char, &dest, nullptr, nullptr, nullptr};
}
inline FunctionArg word_arg(std::uint16_t& dest) {
  return {arg_word, nullptr, &dest, nullptr, nullptr};
}
inline FunctionArg string_arg(std::optional<std::string>& dest) {
  return {arg_string, nullptr, nullptr, &dest, nullptr};
}
inline FunctionArg long_arg(std::int32_t& dest) {
  return {arg_long, nullptr, nullptr, nullptr, &dest};
}

// Reads a function's parenthesised argument list (the name is in
// `token_string()`); returns the number of arguments read. Destinations of
// optional arguments left out stay untouched.
int getfunction(int handle, Project& project, std::initializer_list<FunctionArg> args);

// While a script is checked rather than run, a routine stops once its
// argument list is read: `getfunction` gives the hook set here the name the
// list belongs to, and the hook may end the routine by throwing. None is
// set in a run.
using ArgumentsReadHook = void (*)(const std::string& name);
void set_arguments_read_hook(ArgumentsReadHook hook);
// And every quoted string read is given, with its value, to the hook set
// here (the checker looks at the paths in them). None is set in a run.
using StringReadHook = void (*)(const std::string& value);
void set_string_read_hook(StringReadHook hook);

// @GETCWD's optional argument list (a drive, checked against the drive
// table) and that drive's current directory, "X:\DIR" ("X:\" at the root).
std::string read_getcwd(int handle, Project& project);

// Puts the token that ended an expression back as it was read: ")" as the
// character, token 0 as its text, any other through `unget_token`.
void put_back_token(int token);

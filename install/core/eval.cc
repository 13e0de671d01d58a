/*
 * Computes integer expressions straight from the token stream: expr reads an operand through
 * parse_rvalue, then applies operators for as long as they bind tighter than its bound.
 * get_expression stores the project and handle in a shared state that the recursive calls read, so
 * it has to run before parse_rvalue is used. Both operands are read before an operator is applied,
 * so nothing is short-circuited. The conditional blocks use the same evaluator for their
 * conditions and skip text token by token to find the branch to run.
 */
#include "install/core/eval.h"

#include <array>
#include <string>
#include <utility>

#include "install/core/error.h"
#include "install/core/getoken.h"
#include "install/core/readch.h"
#include "install/core/selections.h"
#include "install/core/var.h"

namespace {

struct EvalState {
  Project* project = nullptr;
  int handle = -1;
  int token = 0;  // the last token `parse_rvalue` read
};

EvalState& state() {
  static EvalState s;
  return s;
}

// Both are larger than every binding below, so no operator stops an expression read with them; it
// runs on to a closing parenthesis, a colon or a comma.
constexpr int kLowest = 255;
constexpr int kInParens = 254;

// Binding of each binary operator; a smaller number binds tighter.
constexpr std::array<std::pair<int, int>, 18> kBindings = {{
    {tok::kStar, 3},
    {tok::kSlash, 3},
    {tok::kPercent, 3},
    {tok::kPlus, 4},
    {tok::kMinus, 4},
    {tok::kLess, 6},
    {tok::kGreater, 6},
    {tok::kLessEq, 6},
    {tok::kGreaterEq, 6},
    {tok::kEqEq, 7},
    {tok::kNotEq, 7},
    {tok::kAmp, 8},
    {tok::kCaret, 9},
    {tok::kBar, 10},
    {tok::kInGroup, 11},
    {tok::kNotInGroup, 11},
    {tok::kAndAnd, 12},
    {tok::kOrOr, 13},
}};
constexpr int kTernary = 14;

// Gives 0 for a token that is no operator, which expr reports as a syntax error.
int binding(int token) {
  if (token == tok::kQuestion) return kTernary;
  for (const auto& [t, b] : kBindings) {
    if (t == token) return b;
  }
  return 0;
}

// A name goes back as its text, so that its spelling is read again; other tokens go back by their
// code.
void put_back(int token) {
  if (token == tok::kName) {
    unreadstr(token_string());
  } else {
    unget_token(token);
  }
}

// Keeps the low 32 bits, so results worked out in 64 bits wrap around: 2147483647 + 1 gives
// -2147483648, and 65536 * 65536 gives 0.
std::int32_t wrap(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFF));
}

std::int32_t combine(int op, std::int32_t a, std::int32_t b) {
  switch (op) {
    case tok::kStar:
      return wrap(static_cast<std::int64_t>(a) * b);
    case tok::kSlash:
    case tok::kPercent:
      if (b == 0) error("attempted division by zero");
      // -2147483648 / -1 does not fit in 32 bits and would be undefined as a plain division, so
      // the quotient is a wrapped negation. The remainder by -1 is 0 for any value.
      if (b == -1) return op == tok::kSlash ? wrap(-static_cast<std::int64_t>(a)) : 0;
      return op == tok::kSlash ? a / b : a % b;
    case tok::kPlus:
      return wrap(static_cast<std::int64_t>(a) + b);
    case tok::kMinus:
      return wrap(static_cast<std::int64_t>(a) - b);
    case tok::kLess:
      return a < b;
    case tok::kGreater:
      return a > b;
    case tok::kLessEq:
      return a <= b;
    case tok::kGreaterEq:
      return a >= b;
    case tok::kEqEq:
      return a == b;
    case tok::kNotEq:
      return a != b;
    case tok::kAmp:
      return a & b;
    case tok::kCaret:
      return a ^ b;
    case tok::kBar:
      return a | b;
    case tok::kAndAnd:
      return a == 0 ? 0 : (b != 0 ? 1 : 0);
    case tok::kOrOr:
      // Unlike &&, which gives 0 or 1, this hands back a nonzero left value as it is: 5 || 0 is 5,
      // but 0 || 5 is 1.
      return a != 0 ? a : (b != 0 ? 1 : 0);
    default:
      return 0;
  }
}

// "[=" and "[!": membership of the left value in the group or option set.
std::int32_t membership(std::int32_t value, bool negate) {
  Project& project = *state().project;
  const int t = get_token(state().handle);
  int result = 0;
  if (t == tok::kGroup) {
    if (value < 0 || value > 255) expected("a letter");
    result = group(project, value, kSetTest);
  } else if (t == tok::kOption) {
    // Checked before the cast to 16 bits, which would turn 65539 into option 3.
    if (value < 0 || value > 65535) expected("a 16-bit integer");
    result = option(project, static_cast<std::uint16_t>(value), kSetTest);
  } else {
    expected("@Group or @Option");
  }
  return negate ? !result : result;
}

// `bound` is the binding of the operator on the left; an operator that binds no tighter is put
// back for the caller. Equal bindings therefore group to the left: in 10 - 4 - 3 the right operand
// is read with bound 4, stops at the second minus, and 6 - 3 follows. In 2 + 3 * 4 the star's 3 is
// below the bound 4, so 12 is computed first.
std::int32_t expr(int bound) {
  const Nesting level;
  std::int32_t value = parse_rvalue(*state().project);
  for (;;) {
    const int t = get_token(state().handle);
    if (t == tok::kCloseParen || t == tok::kColon) {
      unget_token(t);
      return value;
    }
    // A comma arrives as a name token, so it is recognised by its text and put back as text.
    if (t == tok::kName && token_string() == ",") {
      unreadstr(",");
      return value;
    }
    if (t == tok::kNumber) unexpected("number");
    const int p = binding(t);
    if (p == 0) unexpected("%s", token_string().c_str());
    if (bound <= p) {
      unget_token(t);
      return value;
    }
    if (t == tok::kQuestion) {
      // Each choice may hold a choice of its own ("a ? b : c ? d : e" is
      // "a ? b : (c ? d : e)"), so they are read one binding looser;
      // stopping at the inner "?" would end the expression early and leave
      // the rest to be read as another operand.
      const std::int32_t first = expr(kTernary + 1);
      if (get_token(state().handle) != tok::kColon) {
        expected("A ':' to finish the ternary operator; got %s", token_string().c_str());
      }
      const std::int32_t second = expr(kTernary + 1);
      // Both choices have been evaluated by now. The second one ran to the end of the expression,
      // so no operator is left for this loop.
      return value != 0 ? first : second;
    }
    if (t == tok::kInGroup || t == tok::kNotInGroup) {
      value = membership(value, t == tok::kNotInGroup);
      continue;
    }
    value = combine(t, value, expr(p));
  }
}

// Gives 1 for equal strings and 0 otherwise; it is not an ordering.
int compare_nocase(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

std::int32_t string_comparison() {
  const int handle = state().handle;
  // Copied because the next get_token replaces the token text.
  const std::string left = token_string();
  const int op = get_token(handle);
  if (op != tok::kEqEq && op != tok::kNotEq) expected("a == or != operator");
  if (get_token(handle) != tok::kQString) expected("a quoted string");
  const bool equal = compare_nocase(left, token_string());
  return op == tok::kEqEq ? equal : !equal;
}

std::int32_t variable_value(Project& project) {
  const std::string name = token_string();
  Variable* v = lookup_var(project, state().handle, name);
  if (v == nullptr) unexpected("%s", name.c_str());
  if (v->kind == kInteger) return v->integer_value;
  if (v->kind == kDrive || v->kind == kByteValue) return v->byte_value;
  unexpected("variable type");
}

// Reads the condition after @IF or @ELSEIF; true leaves the branch to run.
bool condition(int handle, Project& project) {
  match(handle, "(");
  const std::int32_t value = get_expression(project, handle);
  const int t = get_token(handle);
  // A missing closing parenthesis is tolerated: whatever came instead is put back for the next
  // reader.
  if (t != tok::kCloseParen) put_back(t);
  return value != 0;
}

}  // namespace

std::int32_t get_expression(Project& project, int handle) {
  state().project = &project;
  state().handle = handle;
  return expr(kLowest);
}

std::int32_t parse_rvalue(Project& project) {
  state().project = &project;
  const int handle = state().handle;
  const int t = get_token(handle);
  state().token = t;
  switch (t) {
    case tok::kName:
      return variable_value(project);
    case tok::kNumber:
      return big_number();
    case tok::kQString:
      return string_comparison();
    case tok::kByte:
      return static_cast<unsigned char>(token_string().empty() ? 0 : token_string()[0]);
    case tok::kMinus:
      // Minus and "!" apply to the whole rest of the expression, not to the next operand alone:
      // -(2) + 3 is -(2 + 3) = -5, and !0 && 0 is !(0 && 0) = 1.
      return wrap(-static_cast<std::int64_t>(expr(kLowest)));
    case tok::kBang:
      return expr(kLowest) == 0 ? 1 : 0;
    case tok::kOpenParen: {
      const std::int32_t value = expr(kInParens);
      const int next = get_token(handle);
      if (next != tok::kCloseParen) put_back(next);
      return value;
    }
    case tok::kApostrophe: {
      // Read as a character, not as a token, so that a space between apostrophes counts: ' ' gives
      // 32.
      const int c = readch(handle, 0);
      match(handle, "'");
      return c;
    }
    default: {
      const std::string text = token_string();
      // A letter followed directly by something else, as in "a)": the letter becomes the operand,
      // in upper case, and the rest goes back to the reader. Two letters in a row are refused.
      if (!text.empty() && is_letter(static_cast<unsigned char>(text[0])) &&
          (text.size() < 2 || !is_letter(static_cast<unsigned char>(text[1])))) {
        unreadstr(std::string_view(text).substr(1));
        return static_cast<unsigned char>(upper(text.substr(0, 1))[0]);
      }
      unexpected("%s", text.c_str());
    }
  }
}

namespace {

// The next token of a branch that is passed over.
int skipped_token(int handle) {
  // The guard lasts for one token, so a condition after a skipped @ELSEIF is read outside it.
  const SkippedText skipping;
  return get_token(handle);
}

}  // namespace

// Only enters a block. When the chosen branch has run, the caller meets the next @ELSE or @ELSEIF
// itself and must call skip_if there.
void parse_if(int handle, Project& project) {
  if (condition(handle, project)) return;
  for (;;) {
    const int t = skipped_token(handle);
    switch (t) {
      case tok::kEnd:
        unexpected("end of file");
      case tok::kIf:
        // A nested block is passed over whole, so its @ELSE and @ENDIF are not taken for this
        // block's.
        skip_if(handle);
        break;
      case tok::kElse:
      case tok::kEndIf:
        return;
      case tok::kElseIf:
        if (condition(handle, project)) return;
        break;
      default:
        break;
    }
  }
}

// Starts inside a block whose @IF has already been read. An @ELSE or @ELSEIF on the way is passed
// over without evaluating its condition. Each nested block takes one more recursion, which Nesting
// bounds.
void skip_if(int handle) {
  const Nesting level;
  for (;;) {
    const int t = skipped_token(handle);
    if (t == tok::kEnd) unexpected("end of file");
    if (t == tok::kIf) skip_if(handle);
    if (t == tok::kEndIf) return;
  }
}

/*
 * Carries out assignment statements. assignment() decides whether the token just read starts one,
 * checks that the target may be written, and passes the first non-blank character of the value to
 * the helper for the target's kind. That character selects the form of the value, such as @ for
 * another variable, and the helper then reads on from the same handle and stores the result in the
 * target's record. Code behind the calls to error, expected and unexpected relies on them not
 * returning.
 */
#include "install/core/assignmt.h"

#include <limits>

#include "install/core/drive_table.h"
#include "install/core/error.h"
#include "install/core/eval.h"
#include "install/core/getoken.h"
#include "install/core/readch.h"
#include "install/core/var.h"

namespace {

// Reads "@name" on the right-hand side and returns its record (looked up,
// functions run). A token that is not a name, or a missing name, is
// reported with its text.
Variable& source_variable(int handle, Project& project) {
  if (get_token(handle) != tok::kName) unexpected("%s", token_string().c_str());
  Variable* v = lookup_var(project, handle, token_string());
  // The dereference below depends on this check ending the run for a missing name.
  if (v == nullptr) unexpected("%s", token_string().c_str());
  return *v;
}

// A parenthesised expression: "(" expression ")".
std::int32_t paren_expression(int handle, Project& project) {
  match(handle, "(");
  const std::int32_t value = get_expression(project, handle);
  // Reading stops with this token, so "(2 + 3) * 4" gives 5 and the rest stays in the script.
  get_token(handle);
  return value;
}

// A literal has to begin with a digit, so a negative number needs parentheses: -1 is refused,
// while (-1) is read as an expression.
void assign_integer(int handle, Project& project, Variable& target, int c) {
  if (c == '@') {
    const Variable& src = source_variable(handle, project);
    if (src.kind == kInteger) {
      target.integer_value = src.integer_value;
    } else if (src.kind == kByteValue) {
      // A byte-valued function keeps its result in the byte.
      target.integer_value = src.byte_value;
    } else {
      expected("An integer or byte variable");
    }
  } else if (c == '(') {
    target.integer_value = paren_expression(handle, project);
  } else if (is_digit(c)) {
    target.integer_value =
        get_long(handle, target.name.c_str(), std::numeric_limits<std::int32_t>::min(),
                 std::numeric_limits<std::int32_t>::max());
  } else {
    unexpected("Character '%c'in rvalue for @Integer assignment", c);
  }
}

void assign_qstring(int handle, Project& project, Variable& target, int c) {
  if (c == '@') {
    const Variable& src = source_variable(handle, project);
    if (src.kind != kQString) expected("@QString type variable");
    // The optional is copied as it stands, so a source without a text leaves the target without
    // one.
    target.string_value = src.string_value;
  } else {
    target.string_value = get_str(handle, project);
  }
}

void assign_dir(int handle, Project& project, Variable& target, int c) {
  if (c == '@') {
    const int t = get_token(handle);
    if (t != tok::kName) unexpected("%s", keyword_text(t));
    Variable* src = lookup_var(project, handle, token_string());
    if (src == nullptr) unexpected("%s", token_string().c_str());
    if (src->kind != kDir && src->kind != kQString) expected("@Dir or @QString type variable");
    target.string_value = src->string_value;
  } else {
    target.string_value = get_str(handle, project);
  }
  // Both sources pass through here, which is why a @QString may be assigned to a directory. A
  // missing text stays missing and does not become a lone backslash.
  if (target.string_value) target.string_value = normal_directory(*target.string_value);
}

void assign_drive(int handle, Project& project, Variable& target, int c) {
  c = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  int letter = 0;
  if (is_letter(c)) {
    letter = c;
    // skip_white has only looked at the letter, so it must be consumed here; the other forms are
    // consumed by their own readers.
    readch(handle, 1);
  } else if (c == '(') {
    // Only the low byte counts: 66 gives B, and 323 (0x143) gives C.
    const int low = paren_expression(handle, project) & 0xFF;
    letter = low >= 'a' && low <= 'z' ? low - 'a' + 'A' : low;
  } else if (c == '@') {
    if (get_token(handle) != tok::kName) unexpected("%s", token_string().c_str());
    Variable* src = lookup_var(project, handle, token_string());
    if (src == nullptr || src->kind != kDrive) expected("A drive variable");
    letter = src->byte_value;
  } else {
    expected("A drive letter or a legal drive specifier");
  }
  // A drive that does not exist becomes the nearest existing one below it.
  while (letter >= 'A' && (i_drive_table(letter - 'A').drive_flags & kDriveExists) == 0) --letter;
  // With A:, B: and C: present, F falls through E and D to C. If no drive is found, the loop stops
  // one below 'A' and 64 is stored.
  target.byte_value = static_cast<std::uint8_t>(letter);
}

// A SIMULATE variable that does not exist counts as off, like one holding 0.
bool simulating(Project& project) {
  const Variable* simulate = find_var(project, "SIMULATE");
  return simulate != nullptr && simulate->integer_value != 0;
}

}  // namespace

// The order of the steps matters: leading blanks go first, or the cut at the first blank would
// leave nothing, and the drive can then be recognised by a colon at index 1. " c:\temp dir"
// becomes "C:\TEMP DIR", "C:\TEMP", "\TEMP" and finally "\TEMP\".
std::string normal_directory(const std::string& value) {
  std::string dir = upper(value);
  std::size_t start = 0;
  while (start < dir.size() && is_white(static_cast<unsigned char>(dir[start]))) ++start;
  dir.erase(0, start);
  std::size_t end = 0;
  while (end < dir.size() && !is_white(static_cast<unsigned char>(dir[end])) && dir[end] != ';') {
    ++end;
  }
  dir.resize(end);
  if (dir.size() >= 2 && dir[1] == ':') dir.erase(0, 2);
  if (dir.empty() || dir.front() != '\\') dir.insert(dir.begin(), '\\');
  // The step above has made the text non-empty, so back() is valid. For an empty value the one
  // backslash serves as both ends.
  if (dir.back() != '\\') dir.push_back('\\');
  return dir;
}

int assignment(int handle, Project& project, int token) {
  // The "=" is only peeked at, so a statement turned down here still has it unread.
  if (token != tok::kName || peek_next(handle) != '=') return 0;
  const std::string name = token_string();
  Variable* target = lookup_var(project, handle, name);
  if (target == nullptr) error("Illegal variable reference: \"%s\"", name.c_str());
  // Writing to a read-only variable takes both a non-zero SIMULATE and the variable's own
  // kSimulatable flag.
  if ((target->flags & kReadOnly) != 0 &&
      (!simulating(project) || (target->flags & kSimulatable) == 0)) {
    unexpected("Setting read-only variable %s", name.c_str());
  }
  match(handle, "=");
  const int c = skip_white(handle);
  switch (target->kind) {
    case kInteger:
      assign_integer(handle, project, *target, c);
      return 1;
    case kQString:
      assign_qstring(handle, project, *target, c);
      return 1;
    case kDir:
      assign_dir(handle, project, *target, c);
      return 1;
    case kDrive:
      assign_drive(handle, project, *target, c);
      return 1;
    // A kind with no form of value here, such as kLabel, counts as no assignment.
    default:
      return 0;
  }
}

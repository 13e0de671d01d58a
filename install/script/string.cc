/*
 * Runs a script statement that asks for a text and stores it in a string variable. The variable is
 * read first, then the block, which may replace the prompt and the default, and only then is the
 * question put. The helpers in `entry` take the variable kind, the default reader and the answer
 * length as arguments, so a statement for another kind of value can use the same steps.
 */
#include "install/script/string.h"

#include <optional>

#include "install/console/edit.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/error.h"
#include "install/core/getoken.h"
#include "install/core/readch.h"
#include "install/core/var.h"
#include "install/core/verb.h"
#include "install/script/compile.h"
#include "platform/result.h"

namespace {

constexpr std::size_t kAnswer = 255;  // characters an answer may hold
constexpr std::size_t kPrompt = 99;

}  // namespace

namespace entry {

Variable& read_variable(int handle, Project& project, std::int16_t kind, const char* what) {
  int c = readch(handle, 1);
  while (is_white(c)) {
    console::sputch(c);
    c = readch(handle, 1);
  }
  if (c != '@') expected("%s", what);
  // The at-sign was only peeked at; get_token() needs it back to read the whole name.
  unreadch(c);
  const int t = get_token(handle);
  Variable* v = t == tok::kName ? lookup_var(project, handle, token_string()) : nullptr;
  if (v == nullptr || v->kind != kind) unexpected("%s", token_text(t).c_str());
  return *v;
}

bool read_block(int handle, Project& project, int end, std::string& prompt,
                const std::function<void()>& read_default) {
  for (int t; (t = block_token(handle, end, "end of file", true)) != kBlockOver;) {
    if (t == tok::kDefault) {
      match(handle, "=");
      read_default();
    } else if (t == tok::kPrompt) {
      match(handle, "=");
      // A longer prompt is cut, not refused: of 120 characters the first 99 stay.
      prompt = get_str(handle, project).substr(0, kPrompt);
    } else if (execute_verb(handle, project, t, 1) == 0 && execute_if(handle, project, t) == 0) {
      unexpected("%s", token_text(t).c_str());
    }
  }
  return use_last_block() == 0;
}

void ask(std::string& prompt, const char* fallback, std::string& answer, int max_length, int kind) {
  if (prompt.empty()) prompt = fallback;
  // Row 0 with column 0 counts as no placement; row 0, column 5 is a placement.
  if (local_row() != 0 || local_col() != 0) {
    const int row = console::window(console::prompt_w).centre_row;
    const int col = console::window(console::prompt_w).centre_col;
    console::window_move(console::prompt_w, local_row(), local_col());
    console::put_prompt(prompt, answer, max_length, kind);
    // The window's centre is put back so that this placement serves one question only.
    console::window_move(console::prompt_w, row, col);
  } else {
    int row = 0, col = 0;
    console::getrowcol(row, col);
    console::window_move(console::prompt_w, row, col);
    console::put_prompt(prompt, answer, max_length, kind);
  }
  result::answer({kind == console::kDigits ? "number" : "string", prompt, answer, {}});
}

}  // namespace entry

void get_string(int& handle, Project& project) {
  Variable& target = entry::read_variable(handle, project, kQString, "a string variable name");
  // The variable's present value is the default answer until @DEFAULT replaces it.
  std::string answer = target.string_value.value_or("").substr(0, kAnswer);
  std::string prompt;
  const bool ask = entry::read_block(handle, project, tok::kEndString, prompt,
                                     [&] { answer = get_str(handle, project).substr(0, kAnswer); });
  // Leaves before the assignment, so the variable keeps its old value.
  if (!ask) return;
  entry::ask(prompt, " Enter Text: ", answer, kAnswer, console::kAnyText);
  target.string_value = answer;
  console::cls();
}

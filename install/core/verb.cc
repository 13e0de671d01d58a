/*
 * Runs one script token by finding its routine in a table: execute_verb searches the built-in
 * verbs, then the added ones, and hands back the routine's result. A built-in routine gives 1 when
 * it dealt with the token and 0 when it declines, as the printing ones do outside display mode;
 * names are looked up and an abort runs in either mode. define_label saves the reader's state
 * under the label's name, so that reading can resume there.
 */
#include "install/core/verb.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/error.h"
#include "install/core/getoken.h"
#include "install/core/readch.h"
#include "install/core/var.h"
#include "platform/result.h"

using console::cls;
using console::r_pause;
using console::say_bye;
using console::tty_w;
using console::wputs;

namespace {

// Prints a value by its kind; labels and procedures print nothing.
void print_value(const Variable& v) {
  switch (v.kind) {
    case kInteger:
      wputs(tty_w, "%ld", static_cast<long>(v.integer_value));
      break;
    case kQString:
      if (v.string_value) wputs(tty_w, "%s", v.string_value->c_str());
      break;
    case kDir:
      if (v.string_value) {
        std::string dir = *v.string_value;
        if (dir.size() > 1 && dir.back() == '\\') dir.pop_back();
        wputs(tty_w, "%s", dir.c_str());
      }
      break;
    case kDrive:
    case kByteValue:
      wputs(tty_w, "%c", v.byte_value);
      break;
    default:
      break;
  }
}

// A name: looked up (a function runs now), and in display mode shown. A
// lone character that starts no other token is printed as it stands.
int name_verb(int handle, Project& project, int, int display) {
  const std::string name = token_string();
  // The lookup comes before the display test because a function's handler also reads its arguments
  // from the script, and these must be consumed even when nothing is shown.
  if (Variable* v = lookup_var(project, handle, name)) {
    if (display != 0) print_value(*v);
    return 1;
  }
  if (name.size() == 1) {
    const int c = static_cast<unsigned char>(name[0]);
    if (!is_letter(c) && !is_digit(c) && !is_white(c)) {
      wputs(tty_w, "%c", c);
      return 1;
    }
  }
  return 0;
}

int at_sign(int, Project&, int, int display) {
  if (display == 0) return 0;
  wputs(tty_w, "@");
  return 1;
}

int word(int, Project&, int, int display) {
  if (display == 0) return 0;
  wputs(tty_w, "%s", token_string().c_str());
  return 1;
}

int number(int, Project&, int, int display) {
  if (display == 0) return 0;
  wputs(tty_w, "%ld", static_cast<long>(big_number()));
  return 1;
}

int quoted(int, Project&, int, int display) {
  if (display == 0) return 0;
  wputs(tty_w, "\"%s\"", token_string().c_str());
  return 1;
}

int clear_window(int, Project&, int, int display) {
  if (display == 0) return 0;
  cls();
  return 1;
}

int pause_verb(int, Project&, int token, int display) {
  if (display == 0) return 0;
  if (token == tok::kPauseX) {
    r_pause();
  } else {
    console::pause();
  }
  return 1;
}

int getcwd_verb(int handle, Project& project, int, int display) {
  if (display == 0) return 0;
  wputs(tty_w, "%s", read_getcwd(handle, project).c_str());
  return 1;
}

int abort_verb(int, Project&, int, int) {
  // The ending has to be recorded first, as say_bye does not come back; with a return value of 0
  // it makes the exit code 3.
  result::end(result::Ending::kAbort);
  say_bye();
}

// The verb table of the language.
constexpr Verb kVerbs[] = {
    {tok::kName, name_verb},     {tok::kAtAt, at_sign},     {tok::kWord, word},
    {tok::kByte, word},          {tok::kNumber, number},    {tok::kQString, quoted},
    {tok::kCls, clear_window},   {tok::kPause, pause_verb}, {tok::kPauseX, pause_verb},
    {tok::kGetCwd, getcwd_verb}, {tok::kAbort, abort_verb},
};

std::span<const Verb>& added_verbs() {
  static std::span<const Verb> verbs;
  return verbs;
}

}  // namespace

std::span<const Verb> verbs() { return kVerbs; }

// Only a view is kept, so the table passed in must outlive the later execute_verb calls.
void set_added_verbs(std::span<const Verb> verbs) { added_verbs() = verbs; }

int execute_verb(int handle, Project& project, int token, int display) {
  for (const Verb& v : kVerbs) {
    if (v.token == token) return v.routine(handle, project, token, display);
  }
  for (const Verb& v : added_verbs()) {
    if (v.token == token) return v.routine(handle, project, token, display);
  }
  return 0;
}

void define_label(int handle, Project& project, int block) {
  const std::string name = "LABEL_" + upper(token_string());
  // The first definition of a label stays; meeting the same label again leaves its saved position
  // alone.
  if (find_var(project, name) != nullptr) return;
  Variable* label = insert_var(project, name, kLabel, 0);
  label->byte_value = static_cast<std::uint8_t>(block);
  label->integer_value = get_pos(handle);
  // Line and budget are saved beside the position because clr_readch, used after a seek, resets
  // them to 0 and 7FFFFFFFh.
  label->label_line = script_line();
  label->label_budget = max_script();
}

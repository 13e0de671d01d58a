/*
 * Carries out the script's verbs by looking a token up in one table and calling its routine. A
 * routine returns 1 when it has dealt with the token and 0 when it has not, the same answer an
 * unlisted token gets. Printing verbs decline unless display mode is on, while names, labels, the
 * abort verb and the file and directory verbs act in either mode. Arguments are read from the
 * script only inside the routine, so the reader stands just behind the verb's token when it is
 * called.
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
#include "install/script/compile.h"
#include "install/transfer/fileverbs.h"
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
        // The backslash is taken off a copy, so the variable keeps its own: "C:\DIR\" is shown as
        // "C:\DIR", and a lone "\" stays.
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
  // The name is taken before the lookup, because a function's handler goes on to read its
  // arguments from the script.
  const std::string name = token_string();
  if (Variable* v = lookup_var(project, handle, name)) {
    if (display != 0) print_value(*v);
    return 1;
  }
  if (name.size() == 1) {
    // The cast keeps characters above 127 from becoming negative.
    const int c = static_cast<unsigned char>(name[0]);
    if (!is_letter(c) && !is_digit(c) && !is_white(c)) {
      wputs(tty_w, "%c", c);
      return 1;
    }
  }
  return 0;
}

int at_sign(int, Project&, int, int display) {
  // Outside display mode the token is declined, not silently accepted, so the caller can treat it
  // as something else.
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
  // Two tokens share this routine, and the token passed in selects the kind of pause.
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
  // The ending must be recorded first: say_bye() does not return, which is also why no value is
  // returned here.
  result::end(result::Ending::kAbort);
  say_bye();
}

int label_verb(int handle, Project& project, int, int) {
  define_label(handle, project);
  return 1;
}

// The file and directory verbs read their arguments here; what they do is
// the file engine's (fileverbs.h).

// The N string arguments of a verb's list, in upper case.
template <std::size_t N>
std::array<std::string, N> string_args(int handle, Project& project) {
  std::array<std::optional<std::string>, N> read;
  // The argument list has to be written out for each length, so this serves N of 1 and 2 only; a
  // third argument would need its own branch.
  if constexpr (N == 1) {
    getfunction(handle, project, {string_arg(read[0])});
  } else {
    getfunction(handle, project, {string_arg(read[0]), string_arg(read[1])});
  }
  std::array<std::string, N> texts;
  // An argument without a value becomes an empty string.
  for (std::size_t i = 0; i < N; ++i) texts[i] = upper(read[i].value_or(""));
  return texts;
}

// @CHDIR ( "dir" ) | @CHDIR "dir"
int chdir_verb(int handle, Project& project, int, int) {
  // skip_white() leaves the character it reports unread, so the parenthesis or the opening quote
  // is still there for the routine that reads the argument.
  const int c = skip_white(handle);
  if (c == '(') {
    verb_chdir(string_args<1>(handle, project)[0]);
  } else {
    if (c != '"') expected("a directory");
    verb_chdir(upper(get_str(handle, project)));
  }
  return 1;
}

// @CHDRIVE ( letter ) | @CHDRIVE @drive-variable | @CHDRIVE letter
int chdrive_verb(int handle, Project& project, int, int) {
  const int c = skip_white(handle);
  // Stays zero until one of the three forms supplies a letter; the check after them serves all
  // three.
  int letter = 0;
  if (c == '(') {
    std::uint8_t arg = 0;
    getfunction(handle, project, {char_arg(arg)});
    letter = arg;
  } else if (c == '@') {
    const int t = get_token(handle);
    // The lookup runs a function's handler, so a built-in of the drive kind can supply the letter
    // as well as a plain variable.
    const Variable* v = t == tok::kName ? lookup_var(project, handle, token_string()) : nullptr;
    if (v != nullptr && v->kind == kDrive) {
      letter = v->byte_value;
    } else if (execute_if(handle, project, t) == 0) {
      unexpected("%s", token_text(t).c_str());
    }
  } else {
    letter = readch(handle, 1);
  }
  if (!is_letter(letter)) expected("a drive letter");
  verb_chdrive(static_cast<char>(letter));
  return 1;
}

// @CHMOD ( "pattern" , "attributes" ), also @FILEATTR
// @COPY ( "pattern" , "destination" )
// @RENAME ( "pattern" , "new name" )
template <void (*Body)(std::string_view, std::string_view)>
int two_string_verb(int handle, Project& project, int, int) {
  // The engine's routine receives views, so the array must stay alive until the call returns.
  const auto a = string_args<2>(handle, project);
  Body(a[0], a[1]);
  return 1;
}

// @DELETE ( "pattern" )
// @RMDIR ( "dir" )
template <void (*Body)(std::string_view)>
int one_string_verb(int handle, Project& project, int, int) {
  // The temporary array lives to the end of this statement, which covers the whole call.
  Body(string_args<1>(handle, project)[0]);
  return 1;
}

// @MKDIR ( "dir" )
int mkdir_verb(int handle, Project& project, int, int) {
  // The engine's routine also takes the project, so the one-string template does not fit.
  verb_mkdir(project, string_args<1>(handle, project)[0]);
  return 1;
}

// The verb table.
constexpr Verb kVerbs[] = {
    {tok::kName, name_verb},
    {tok::kAtAt, at_sign},
    {tok::kWord, word},
    {tok::kByte, word},
    {tok::kNumber, number},
    {tok::kQString, quoted},
    {tok::kCls, clear_window},
    {tok::kPause, pause_verb},
    {tok::kPauseX, pause_verb},
    {tok::kGetCwd, getcwd_verb},
    {tok::kAbort, abort_verb},
    {tok::kLabel, label_verb},
    {tok::kChdir, chdir_verb},
    {tok::kChdrive, chdrive_verb},
    {tok::kChmod, two_string_verb<verb_chmod>},
    {tok::kCopy, two_string_verb<verb_copy>},
    {tok::kDelete, one_string_verb<verb_delete>},
    {tok::kMkdir, mkdir_verb},
    {tok::kRename, two_string_verb<verb_rename>},
    {tok::kRmdir, one_string_verb<verb_rmdir>},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const Verb> verbs() { return kVerbs; }

int execute_verb(int handle, Project& project, int token, int display) {
  for (const Verb& v : kVerbs) {
    if (v.token == token) return v.routine(handle, project, token, display);
  }
  return 0;
}

void define_label(int handle, Project& project) {
  // The prefix keeps labels apart from at-sign names in the shared table: a label "top" is stored
  // as "LABEL_TOP".
  const std::string name = "LABEL_" + upper(token_string());
  // The first definition stands; meeting the same label again changes nothing.
  if (find_var(project, name) != nullptr) return;
  Variable* label = insert_var(project, name, kLabel, 0);
  // The block, position, line and remaining budget are taken at the same moment and belong
  // together: a position restored without its line count or budget would leave the reader's
  // counters out of step with the text.
  label->byte_value = static_cast<std::uint8_t>(current_block());
  label->integer_value = get_pos(handle);
  label->label_line = script_line();
  label->label_budget = max_script();
}

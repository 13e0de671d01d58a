/*
 * Reads the installation script statement by statement and carries out or records what it finds.
 * run_statements takes a token and calls its handler from the statement table, or else tries it as
 * an assignment, a verb and a conditional; a block's handler reads on from the same handle up to
 * the end keyword. A @Goto inside a block is handed back to the main loop, which makes the jump
 * and may re-enter a block at the label. @Finish merely saves its place, so compile has to run
 * before finish, which reads that block after the installation. CompileState carries the handle,
 * current block and saved place between them.
 */
#include "install/script/compile.h"

#include <optional>

#include "install/console/dosprob.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/assignmt.h"
#include "install/core/bye.h"
#include "install/core/emem.h"
#include "install/core/error.h"
#include "install/core/eval.h"
#include "install/core/getoken.h"
#include "install/core/opendata.h"
#include "install/core/readch.h"
#include "install/core/var.h"
#include "install/core/verb.h"
#include "install/script/directives.h"
#include "install/script/engine.h"
#include "install/script/groups.h"
#include "install/script/integer.h"
#include "install/script/outdrive.h"
#include "install/script/plan.h"
#include "install/script/requires.h"
#include "install/script/string.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/runtime.h"

using console::cls;
using console::colors;
using console::dosprob;
using console::get_attr;
using console::getcursor;
using console::getrowcol;
using console::move;
using console::put_retry;
using console::retry_w;
using console::scr_nocur;
using console::scr_pop;
using console::scr_push;
using console::scr_push_reason;
using console::setcursor;
using console::sgetch;
using console::sputch;
using console::tty_w;
using console::vrestore;
using console::wputs;

namespace {

// The default values are the state before the first script; reset_compiler goes back to them by
// assigning a fresh record.
struct CompileState {
  // Start token of the block being read, 0 outside blocks. Labels are recorded with it, which is
  // how a later jump knows the block to re-enter.
  int current_block = 0;
  // Set for one statement when a block hands back its @Goto, so that the main loop keeps
  // current_block during the jump.
  int use_last_block = 0;
  // 1 once @Finish has been met; finish does nothing while it is 0.
  std::int32_t restart = 0;
  int handle = -1;  // the script being read
  Project* project = nullptr;
  std::uint16_t local_row = 0, local_col = 0;
  bool first_compile = true;
  bool banner_shown = false;
  bool disk_seen = false;
  // Tells close_script and reopen_script to push and pop the screen. @Finish turns it off, and it
  // stays off for an @Execute inside that block.
  bool save_screen = true;
  bool finished = false;  // @Finish met: the main loop ends
  std::int32_t saved_pos = 0;
  std::uint32_t saved_line = 0;
  std::int32_t saved_budget = 0;
  std::uint16_t saved_cursor = 0;
  int saved_row = 0, saved_col = 0;
};

CompileState& state() {
  static CompileState s;
  return s;
}

// Block starts and their end keywords (block-pair table).
constexpr BlockPair kBlockPairs[] = {
    {tok::kDefineDisk, tok::kEndDisk},      {tok::kDefineProject, tok::kEndProject},
    {tok::kGetGroups, tok::kEndGroups},     {tok::kGetOutDrive, tok::kEndOutDrive},
    {tok::kGetSubdir, tok::kEndSubdir},     {tok::kFinish, tok::kEndFinish},
    {tok::kGetOption, tok::kEndOption},     {tok::kGetOption2, tok::kEndOption},
    {tok::kSetAutoexec, tok::kEndAutoexec}, {tok::kSetConfig, tok::kEndConfig},
    {tok::kDisplay, tok::kEndDisplay},      {tok::kDefineVars, tok::kEndVars},
    {tok::kGetString, tok::kEndString},     {tok::kGetInteger, tok::kEndInteger},
    {tok::kBeginPatch, tok::kEndPatch},     {tok::kSimulate, tok::kEndSimulate},
};

bool is_block_start(int token) {
  for (const auto& p : kBlockPairs) {
    if (p.start == token) return true;
  }
  return false;
}

bool is_block_end(int token) {
  for (const auto& p : kBlockPairs) {
    if (p.end == token) return true;
  }
  return false;
}

// Start and end are compared as a pair because an end keyword need not belong to one start:
// @EndOption closes both @GetOption and @GetOption2.
bool closes(int start, int end) {
  for (const auto& p : kBlockPairs) {
    if (p.start == start && p.end == end) return true;
  }
  return false;
}

Variable& hidden(Project& project, const char* name) { return var(project, name); }

// Looks for the label `name` (upper case), reading ahead when it has not
// been met yet; block starts and ends on the way are tracked so that a
// label found gets the block it stands in.
Variable& find_label(int handle, Project& project, const std::string& name, bool in_finish) {
  auto& s = state();
  // The prefix keeps labels apart from script variables, as both are kept in the project's
  // variable list.
  const std::string key = "LABEL_" + name;
  Variable* label = find_var(project, key);
  // Labels passed on the way are defined too, through label_verb, so a later @Goto to one of them
  // needs no second search. The loop ends when the wanted name has been defined.
  while (label == nullptr) {
    // The SkippedText object lives for this one token, so the label's own verb below runs outside
    // it.
    const int t = [&] {
      const SkippedText passing_over;
      return get_token(handle);
    }();
    if (t == tok::kEnd) error("@Goto() label \"%s\" not found", name.c_str());
    if (t == tok::kLabel) {
      execute_verb(handle, project, t, 0);
      label = find_var(project, key);
    } else if (is_block_start(t)) {
      s.current_block = t;
    } else if (is_block_end(t)) {
      // The wanted label was not met before the block ended, so it would lie outside @Finish.
      if (in_finish && t == tok::kEndFinish) {
        error("No destination for local @Goto inside @Finish block");
      }
      // An end keyword must close the block that is open here. For a @Goto handed back from a
      // block this works because current_block still names that block when the search begins.
      if (!closes(s.current_block, t)) unexpected("%s", keyword_text(t));
      s.current_block = 0;
    }
  }
  return *label;
}

// Continues reading at the label.
void seek_label(int handle, const Variable& label) {
  seek_script(handle, label.integer_value);
  // Characters read ahead from the old position must go, or they would come before the text at the
  // label.
  clr_readch();
  script_line() = label.label_line;
}

// A label inside a block re-enters the block's handler through the main
// loop.
void jump(int handle, const Variable& label) {
  seek_label(handle, label);
  max_script() = label.label_budget;
  // For a label inside @Display, the main loop next gets the @Display token although the file
  // stands in the middle of the block. It calls the block's handler, which goes on reading from
  // the label. A label outside blocks has 0 here and needs no token.
  if (label.byte_value != 0) unget_token(label.byte_value);
}

// A missing name becomes an empty one, which is left to find_label to look for.
std::string read_label_name(int handle) { return upper(get_text(handle).value_or("")); }

// @Goto label
void goto_statement(int& handle, Project& project) {
  const std::string name = read_label_name(handle);
  jump(handle, find_label(handle, project, name, false));
}

void remove_labels(Project& project) {
  // link points at the pointer that leads to the current record, so removing the first record
  // needs no special case. After a removal it stays put and next looks at the record that moved
  // up.
  Variable** link = &project.variables;
  while (*link != nullptr) {
    if ((*link)->kind == kLabel) {
      Variable* gone = *link;
      *link = gone->next;
      ememfree(gone);
    } else {
      link = &(*link)->next;
    }
  }
}

// Must the disk that carries the next script be asked for?
bool chain_needs_disk(Project& project, const std::optional<std::string>& path) {
  // A script path without a drive letter does not say that the file is within reach, so the disk
  // is asked for.
  if (!path || path->size() < 2 || (*path)[1] != ':' ||
      !is_letter(static_cast<unsigned char>((*path)[0]))) {
    return true;
  }
  const char letter = (*path)[0];
  const int index = upper(std::string(1, letter))[0] - 'A';
  // A fixed drive needs no question. A removable one does, unless the project requires a hard disk
  // and the letter is not the input drive: with input from A:, a script on B: is then opened
  // without asking.
  return i_drive_table(index).removable != 0 &&
         (hidden(project, "REQUIRES_HARDDISK").integer_value == 0 ||
          letter == static_cast<char>(project.indrive->byte_value));
}

// @Chain (disk label [, script [, label]])
void chain_statement(int& handle, Project& project) {
  std::optional<std::string> disk_label, path, target;
  getfunction(handle, project,
              {string_arg(disk_label), optional_args(), string_arg(path), string_arg(target)});
  first_disk_label() = disk_label;
  // Closed directly and not through close_script, because this script is not returned to and no
  // place in it needs saving.
  dos::close(handle);
  handle = -1;
  if (chain_needs_disk(project, path)) {
    // A temporary record that carries just the label, which is what the request for the disk has
    // to go on.
    DiskRecord disk;
    disk.label = disk_label.value_or("");
    engine().new_in_disk(project, disk);
  }
  handle = open_data(project, path ? path->c_str() : nullptr);
  clr_readch();
  init_getoken();
  script_line() = 1;  // the new script is read from its first line
  startofline() = 1;
  // Old labels hold positions in the old file. They must go before the search below, or a label of
  // the same name would be found and its old position used in the new script.
  remove_labels(project);
  if (target) {
    // The main loop has set current_block to the @Chain token. Without the reset, a label outside
    // blocks would be recorded with that token, and jump would push it back as if it were a block
    // to re-enter.
    state().current_block = 0;
    jump(handle, find_label(handle, project, upper(*target), false));
  }
}

// @Finish: the block is read after the installation, from here.
void finish_statement(int& handle, Project&) {
  auto& s = state();
  s.restart = 1;
  // Cleared before close_script, which would otherwise push a screen that finish does not want
  // back.
  s.save_screen = false;
  close_script(handle);
  // Ends the main loop. close_script has set the handle to -1 by then, so end_script finds nothing
  // to close.
  s.finished = true;
}

void disk_statement(int& handle, Project& project) {
  // The checks and the message come before the block is read, since in immediate mode the work may
  // start there.
  before_disk(project);
  get_disk(handle, project);
}

void display_statement(int& handle, Project& project) {
  get_display(handle, project);
  cls();
}

// The main loop's statements (statement table).
constexpr Statement kStatements[] = {
    {tok::kDefineProject, get_project}, {tok::kDefineDisk, disk_statement},
    {tok::kGetGroups, get_groups},      {tok::kGetOption, get_options},
    {tok::kGetOption2, get_options2},   {tok::kGetOutDrive, get_out_drive},
    {tok::kGetSubdir, get_subdir},      {tok::kDisplay, display_statement},
    {tok::kDefineVars, get_vars},       {tok::kGetString, get_string},
    {tok::kGetInteger, get_integer},    {tok::kSimulate, get_simulate},
    {tok::kFinish, finish_statement},   {tok::kChain, chain_statement},
    {tok::kGoto, goto_statement},       {tok::kSetAutoexec, get_autoexec},
    {tok::kSetConfig, get_config},
};

const Statement* find_statement(int token) {
  for (const auto& st : kStatements) {
    if (st.token == token) return &st;
  }
  return nullptr;
}

// Between two statements: the break key, as DOS looks at it on its calls.
void between_statements() {
  keyboard::check_break();
  if (const auto& hook = between_statements_hook()) hook();
}

// The main loop. With `to_next_disk` it stops after reading @DefineDisk
// and gives true; otherwise it runs to the end or @Finish.
bool run_statements(Project& project, bool to_next_disk) {
  // A token is offered to the statement table first and then to assignment, verb and conditional;
  // one that nobody takes is an error.
  auto& s = state();
  while (!s.finished) {
    between_statements();
    const int t = get_token(s.handle);
    if (t == tok::kEnd) return false;
    // The @DefineDisk token has been used up here, so the caller goes straight on with the
    // contents of the block.
    if (to_next_disk && t == tok::kDefineDisk) return true;
    s.local_row = s.local_col = 0;
    // Three cases: a statement makes itself the current block, a @Goto of the main script has
    // none, and a @Goto handed back by a block keeps that block for find_label.
    if (t != tok::kGoto) {
      s.current_block = t & 0xFF;
    } else if (s.use_last_block == 0) {
      s.current_block = 0;
    }
    s.use_last_block = 0;
    if (const Statement* st = find_statement(t)) {
      st->routine(s.handle, project);
      continue;
    }
    // The token is not a block, so a label defined by execute_verb below must be recorded as
    // standing outside blocks.
    s.current_block = 0;
    // A nonzero result means the token was taken. The short circuit matters, as a later routine
    // would otherwise go on reading the script.
    if (assignment(s.handle, project, t) != 0 || execute_verb(s.handle, project, t, 0) != 0 ||
        execute_if(s.handle, project, t) != 0) {
      continue;
    }
    unexpected("%s", token_text(t).c_str());
  }
  return false;
}

bool drive_exists(int letter) {
  return (i_drive_table(letter - 'A').drive_flags & kDriveExists) != 0;
}

// The output drive must be given and exist; a missing drive becomes the
// nearest existing one below it.
void end_checks(Project& project, bool input_removable_only) {
  // Works on the variable itself, so the replacement drive is what the rest of the run sees.
  Variable& out = *project.outdrive;
  if (out.byte_value == 0) error("The output drive letter was not specified");
  int letter = out.byte_value;
  // With E: asked for and just A:, C: and D: present, the letter goes from E to D and stops.
  // Passing below A means that no drive was found.
  while (letter >= 'A' && !drive_exists(letter))
    out.byte_value = static_cast<std::uint8_t>(--letter);
  if (letter < 'A') error("Invalid output drive letter");
  const int in = project.indrive->byte_value;
  // compile passes true and rejects equal drives if the input drive is removable;
  // compile_to_next_disk passes false and rejects them whatever the kind of drive.
  if (in == letter && in >= 'A' && in <= 'Z' &&
      (!input_removable_only || i_drive_table(in - 'A').removable == 1)) {
    error("The output drive cannot be the same as the input drive");
  }
}

// After the last statement: the output drive is checked and the script
// closed.
void end_script(Project& project, bool input_removable_only) {
  auto& s = state();
  end_checks(project, input_removable_only);
  if (s.handle >= 0) {
    dos::close(s.handle);
    s.handle = -1;
  }
}

// The block runs as a text block: @Goto inside it may only go to a label
// of the same block.
void finish_goto(int handle, Project& project) {
  const std::string name = read_label_name(handle);
  const Variable& label = find_label(handle, project, name, true);
  // find_label stops at @EndFinish, but a label met before the block was reached is already in the
  // list. The block recorded with it shows that it lies outside.
  if (label.byte_value != tok::kFinish) error("Cannot use @Goto to exit the @Finish block");
  seek_label(handle, label);  // the block's reading goes on; no budget
}

bool is_white_char(char c) { return is_white(static_cast<unsigned char>(c)); }

// @Execute ("program [arguments]") or ("program", "arguments") or
// "program", "arguments"
void read_execute(int handle, Project& project, std::string& program, std::string& arguments) {
  if (peek_next(handle) == '(') {
    std::optional<std::string> first, second;
    getfunction(handle, project, {string_arg(first), optional_args(), string_arg(second)});
    program = first.value_or("");
    // With a second argument the first is taken whole, blanks included, and is not split.
    if (second) {
      arguments = *second;
      return;
    }
    // Splits at the first white space after the program name. " FORMAT  B:" gives start 1 and end
    // 7, so the program is "FORMAT" and the arguments are " B:", with one blank dropped. The
    // arguments are cut out first because the next line overwrites the text they come from.
    std::size_t start = 0;
    while (start < program.size() && is_white_char(program[start])) ++start;
    std::size_t end = start;
    while (end < program.size() && !is_white_char(program[end])) ++end;
    arguments = end < program.size() ? program.substr(end + 1) : "";
    program = program.substr(start, end - start);
    return;
  }
  // Without parentheses both strings are required, separated by a comma.
  if (peek_next(handle) != '"') expected("an operating system command string");
  program = get_str(handle, project);
  match(handle, ",");
  if (peek_next(handle) != '"') expected("an operating system command string");
  arguments = get_str(handle, project);
}

// Hands the machine to another program; comes back only when it could not
// be started, and the block goes on after the statement.
void execute_statement(int& handle, Project& project) {
  std::string program, arguments;
  read_execute(handle, project, program, arguments);
  // The steps before the call save the script's place, close it and put the original interrupt
  // vectors back for the other program. If the call comes back, they are undone in reverse order:
  // handlers first, then the script and the screen.
  close_script(handle);
  engine().restore_interrupts();
  std::vector<std::string> args = {program};
  if (!arguments.empty()) args.push_back(arguments);
  rt::execvp(program, args);
  if (const auto text = dosprob()) wputs(tty_w, "%s\n", text->c_str());
  wputs(tty_w, "Unable to execute @Execute command\n");
  // Waits for a key so that the message can be read before reopen_script puts the old screen back.
  sgetch();
  engine().install_interrupts();
  reopen_script(project, handle);
}

}  // namespace

// Positions the script at a label or a saved place. The file is the
// script; a failing seek is offered for retry.
void seek_script(int handle, std::int32_t position) {
  // Left by a successful seek; after put_retry returns, the same position is tried again.
  for (;;) {
    if (dos::seek(handle, position, 0).ok()) return;
    if (const auto text = dosprob()) wputs(retry_w, "%s", text->c_str());
    wputs(retry_w, "Unable to seek to proper file position: s_seek");
    wputs(retry_w, "The INSTALL script");
    put_retry(retry_w);
  }
}

int& current_block() { return state().current_block; }

namespace {

// A label: defined in the block being read.
int label_verb(int handle, Project& project, int, int) {
  define_label(handle, project, state().current_block);
  // Nonzero tells the caller that the token was taken.
  return 1;
}

constexpr Verb kCompilerVerbs[] = {{tok::kLabel, label_verb}};

}  // namespace

std::span<const Verb> compiler_verbs() { return kCompilerVerbs; }
int& use_last_block() { return state().use_last_block; }
std::uint16_t& local_row() { return state().local_row; }
std::uint16_t& local_col() { return state().local_col; }
std::span<const Statement> statements() { return kStatements; }
std::span<const BlockPair> block_pairs() { return kBlockPairs; }

std::function<void()>& between_statements_hook() {
  static std::function<void()> hook;
  return hook;
}

void reset_compiler() {
  // The hook between statements is kept outside this record and so outlasts the reset.
  state() = CompileState{};
  reset_plan_builder();
  highcursor() = 0;
}

void hand_back_goto() {
  // The block's handler ends as if its block were over, and the main loop then reads this same
  // @Goto as its next token. The flag set with it makes the loop keep the block the @Goto came
  // from.
  unget_token(tok::kGoto);
  state().use_last_block = 1;
}

std::string token_text(int token) {
  // Prefers the text as the script wrote it; a token without text falls back to its keyword.
  const std::string& text = token_string();
  return text.empty() ? keyword_text(token) : text;
}

int next_text_token(int handle) {
  // A token that was put back comes before new characters, or text after it would be shown too
  // early.
  if (token_waiting()) return get_token(handle);
  for (;;) {
    const int c = readch(handle, 1);
    if (c == kEndOfInput) return tok::kEnd;
    if (c == '@') {
      // get_token needs the @ as the first character of the keyword. Characters before it are
      // plain text and go to the screen.
      unreadch(c);
      return get_token(handle);
    }
    sputch(c);
  }
}

// Gives kBlockOver both at the end keyword and at a @Goto. A handler that must tell them apart
// looks at use_last_block, as get_project does.
int block_token(int handle, int end, const char* eof_text, bool text_block) {
  const int t = text_block ? next_text_token(handle) : get_token(handle);
  if (t == tok::kEnd) unexpected("%s", eof_text);
  if (t == end) return kBlockOver;
  if (t == tok::kGoto) {
    hand_back_goto();
    return kBlockOver;
  }
  return t;
}

int execute_if(int handle, Project& project, int token) {
  switch (token) {
    case tok::kIf:
      parse_if(handle, project);
      return 1;
    // Reaching @ElseIf or @Else in normal reading means that the branch before it has just been
    // run, so the other branches are skipped. @EndIf then needs no work of its own.
    case tok::kElseIf:
    case tok::kElse:
      skip_if(handle);
      return 1;
    case tok::kEndIf:
      return 1;
    default:
      return 0;
  }
}

void show_installing(Project& project, std::uint8_t label_attr, std::uint8_t wait_attr) {
  if ((project.flags & kTerseFlag) != 0) {
    cls();
    colors(10, 17, "Installing Files - ", label_attr);
    // The first text is 19 characters long and starts at column 17, so this one follows directly
    // at 36.
    colors(10, 36, "Please Wait ...", wait_attr);
    move(2, 1);
    scr_nocur();
    return;
  }
  const auto& name = project.name_var->string_value;
  wputs(tty_w, "\nInstalling %s - Please Wait . . .\n", name ? name->c_str() : "");
}

void before_disk(Project& project) {
  auto& s = state();
  // The message is due once, at the first disk; later disks find banner_shown set.
  if (var(project, "@IMMEDIATE").integer_value != 0 && !s.banner_shown) {
    show_installing(project, get_attr(), static_cast<std::uint8_t>(get_attr() | 0x80));
    s.banner_shown = true;
  }
  // Checked at the first disk already, because end_checks comes after the last statement.
  if (!s.disk_seen) {
    s.disk_seen = true;
    if (project.outdrive->byte_value == 0) error("The output drive letter was not specified");
  }
}

void compile(int handle, Project& project) {
  auto& s = state();
  s.handle = handle;
  s.project = &project;
  s.finished = false;
  std::string label;
  // The label of the disk in the input drive is noted if it can be read; a result of 0 or less
  // leaves first_disk_label as it was.
  if (project.indrive->byte_value != 0 &&
      engine().read_id(static_cast<char>(project.indrive->byte_value), nullptr, nullptr, &label) >
          0) {
    first_disk_label() = label;
  }
  // Drops the output disk lists of an earlier script for the 26 drive letters.
  for (int d = 0; d < 26; ++d) {
    i_drive_table(d).out_disks = nullptr;
    i_drive_table(d).current_out = nullptr;
  }
  const int first = get_token(s.handle);
  // The first script after a reset must open with @DefineProject; further calls may start with
  // another statement.
  if (s.first_compile) {
    if (first != tok::kDefineProject) expected("%s", keyword_text(tok::kDefineProject));
    s.first_compile = false;
  }
  // The token was read just for this check and goes back for the main loop to handle.
  unget_token(first);
  run_statements(project, false);
  end_script(project, true);
}

// Reads up to the next @DefineDisk and gives true, or false at the end of the script, after the
// final checks.
bool compile_to_next_disk(int& handle, Project& project) {
  auto& s = state();
  s.handle = handle;
  const bool disk = run_statements(project, true);
  if (!disk) end_script(project, false);
  // A @Chain on the way may have opened another file, and the end of the script leaves -1, so the
  // caller's handle is brought up to date.
  handle = s.handle;
  return disk;
}

int finish(Project& project) {
  auto& s = state();
  if (s.restart == 0) return 0;
  release_run();
  reopen_script(project, s.handle);
  // Labels met in the block are recorded with this value, which finish_goto asks for before it
  // jumps.
  s.current_block = tok::kFinish;
  for (;;) {
    between_statements();
    const int t = next_text_token(s.handle);
    switch (t) {
      case tok::kEnd:
        unexpected("end of file");
      case tok::kEndFinish:
        cls();
        dos::close(s.handle);
        s.handle = -1;
        return 0;
      case tok::kPause:
        wputs(tty_w, "\nPress any key to continue ...\n");
        sgetch();
        break;
      case tok::kGoto:
        finish_goto(s.handle, project);
        break;
      case tok::kExecute:
        execute_statement(s.handle, project);
        break;
      default:
        // Plain text between the tokens has already been shown by next_text_token; verbs get the
        // same last argument as in @Display.
        if (execute_verb(s.handle, project, t, 1) == 0 && execute_if(s.handle, project, t) == 0) {
          unexpected("%s", token_text(t).c_str());
        }
    }
  }
}

int close_script(int& handle) {
  auto& s = state();
  // The position has to be asked for while the file is still open.
  s.saved_pos = get_pos(handle);
  s.saved_line = script_line();
  s.saved_budget = max_script();
  if (s.save_screen) {
    // Saves the whole screen of 25 rows and 80 columns; 0 means it could not be saved, and going
    // on would leave reopen_script without a screen to restore.
    if (scr_push(0, 0, 24, 79) == 0) error("%s", scr_push_reason().c_str());
    s.saved_cursor = getcursor();
    getrowcol(s.saved_row, s.saved_col);
  }
  const int result = dos::close(handle);
  handle = -1;
  return result;
}

// Undoes close_script and relies on it having run first: place, line and budget come from there,
// and with save_screen set each pop here answers one push there.
void reopen_script(Project& project, int& handle) {
  auto& s = state();
  handle = open_data(project, nullptr);
  clr_readch();
  // The new handle starts at the beginning of the file and must be moved to the saved place.
  // Unlike in seek_script, a failure here is an error without a retry.
  if (!dos::seek(handle, s.saved_pos, 0).ok()) {
    error("Unable to reopen script file \"INSTALL.DAT\"");
  }
  script_line() = s.saved_line;
  max_script() = s.saved_budget;
  if (s.save_screen) {
    scr_pop();
    setcursor(s.saved_cursor);
    move(s.saved_row, s.saved_col);
  }
}

// @DefineProject { @Group = "letters" | @Verify | @Terse
//                  | @Requires (@HardDisk | bytes) | assignment | conditional } @EndProject
void get_project(int& handle, Project& project) {
  for (int t; (t = block_token(handle, tok::kEndProject, "end of file", false)) != kBlockOver;) {
    switch (t) {
      case tok::kGroup: {
        // @Group = "letters": the default groups
        match(handle, "=");
        if (skip_white(handle) != '"') expected("the project default group(s)");
        const std::string letters = upper(get_str(handle, project));
        // The set is emptied first, so the letters replace earlier default groups; "ab" then adds
        // A and B.
        group(project, 0, kSetEmpty);
        for (char c : letters) group(project, static_cast<unsigned char>(c), kSetAdd);
        break;
      }
      case tok::kVerify:
        project.flags |= kVerifyFlag;
        break;
      case tok::kTerse:
        project.flags |= kTerseFlag;
        break;
      case tok::kRequires:
        // @Requires @HardDisk | @Requires bytes
        if (skip_white(handle) == '@') {
          const int what = get_token(handle);
          if (what != tok::kHardDisk) unexpected("%s", token_text(what).c_str());
          hidden(project, "REQUIRES_HARDDISK").integer_value = 1;
          var(project, "@ASSUMEHARDDISK").integer_value = 1;
        } else {
          const std::int32_t bytes = get_long(handle, "@Requires", 0, 0x7FFFFFFF);
          if (peekch(handle) == kEndOfInput) expected("a project file space requirement number");
          project.required = static_cast<std::uint32_t>(bytes);
        }
        break;
      default:
        if (assignment(handle, project, t) == 0 && execute_if(handle, project, t) == 0) {
          unexpected("%s", token_text(t).c_str());
        }
    }
  }
  // The block was left by a @Goto and is not complete, so the required values are not asked for
  // yet.
  if (use_last_block() != 0) return;
  if (project.outdrive->byte_value == 0) expected("@OUTDRIVE");
  if (!project.subdir->string_value) expected("@SUBDIR");
  if (!project.name_var->string_value) expected("@NAME");
  if (!project.version_var->string_value) expected("@VERSION");
}

// @DefineVars { @Integer|@Dir|@Drive|@QString|@Byte name [= value] } @EndVars
void get_vars(int& handle, Project& project) {
  for (int t; (t = block_token(handle, tok::kEndVars, "End of file", false)) != kBlockOver;) {
    if (const std::int16_t kind = declared_kind(t); kind != 0) {
      const auto name = get_text(handle);
      if (!name) expected("variable identifier");
      const std::string key = upper(*name);
      // Names are compared in upper case, so count and COUNT are the same variable and the second
      // declaration is an error.
      if (find_var(project, key) != nullptr) {
        error("Creating duplicate variable with the name %s", key.c_str());
      }
      insert_var(project, key, kind, 0);
      // assignment takes the name from the token text, so the new variable is presented as if it
      // had just been read. Its result is ignored because the value is optional.
      token_string() = key;
      assignment(handle, project, tok::kName);
      continue;
    }
    if (execute_if(handle, project, t) == 0) unexpected("%s", token_text(t).c_str());
  }
}

// @Simulate { assignments } @EndSimulate: read-only machine variables may
// be set inside.
void get_simulate(int& handle, Project& project) {
  Variable& simulate = hidden(project, "SIMULATE");
  simulate.integer_value = 1;
  for (int t; (t = block_token(handle, tok::kEndSimulate, "End of file", false)) != kBlockOver;) {
    if (assignment(handle, project, t) == 0 && execute_if(handle, project, t) == 0) {
      unexpected("%s", token_text(t).c_str());
    }
  }
  // Reached after a @Goto out of the block as well; a jump back in runs this routine from the top
  // and sets the flag again.
  simulate.integer_value = 0;
}

// @Display text... @EndDisplay
void get_display(int& handle, Project& project) {
  // The last argument selects text mode, in which characters outside keywords go to the screen
  // instead of being read as tokens.
  for (int t; (t = block_token(handle, tok::kEndDisplay, "end of file", true)) != kBlockOver;) {
    if (execute_verb(handle, project, t, 1) == 0 && execute_if(handle, project, t) == 0) {
      unexpected("%s", token_text(t).c_str());
    }
  }
}

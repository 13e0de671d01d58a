// The statement compiler: reads the script once from @DefineProject to its
// end or to @Finish and gives every statement its effect as it meets it.
// It owns the main statement loop and its table, the block protocol,
// labels and @Goto, @Chain, @Finish with the finishing block and @Execute,
// the @DefineVars, @Simulate, @Display and @DefineProject blocks, and the
// closing and reopening of the script around programs the script runs.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "install/core/verb.h"

struct Project;

// Reads the script on `handle`; returns at its end or at @Finish, with the
// output drive checked and the script closed.
void compile(int handle, Project& project);
// Runs the @Finish block after the installation; 0 at once when the script
// had none.
int finish(Project& project);

// Around a program the script runs: saves the reading position (and, before
// @Finish, the whole screen and the cursor) and closes the script; then
// opens it again where it was.
int close_script(int& handle);
void reopen_script(Project& project, int& handle);

// Positions the script at a label or a saved place; a failing seek is
// offered for retry, naming "The INSTALL script".
void seek_script(int handle, std::int32_t position);

// @IF, @ELSEIF, @ELSE and @ENDIF met by a statement loop: 1 when `token`
// was one of them.
int execute_if(int handle, Project& project, int token);

// Compiler state that statements read and set.
int& current_block();  // start token of the block being read; 0 at top level
// The compiler's rows of the verb table (install/core/verb.h): labels.
std::span<const Verb> compiler_verbs();
int& use_last_block();       // a block handed @Goto back
std::uint16_t& local_row();  // @LocalWindow's position for this statement; 0 unset
std::uint16_t& local_col();

// A block handler met @Goto: puts it back for the main loop, which jumps
// from inside this block.
void hand_back_goto();
// The next token of an interactive text block; the characters before it
// are shown as they stand.
int next_text_token(int handle);
// The next token inside a block that `end` closes, read as a text block or
// token by token. Its end keyword, and a @Goto (handed back to the main
// loop, `use_last_block` set), give kBlockOver; the end of the script is a
// syntax error with `eof_text`.
inline constexpr int kBlockOver = -1;
int block_token(int handle, int end, const char* eof_text, bool text_block);
// The text of a token for messages: its text, or the keyword table's name.
std::string token_text(int token);

// "Installing" notice: the full-screen banner when the project is terse,
// else a line on the teletype path.
void show_installing(Project& project, std::uint8_t label_attr, std::uint8_t wait_attr);
// Before a @DefineDisk block: the immediate-mode banner once, and the
// output drive must be known by the first one.
void before_disk(Project& project);

// Block handlers of the main loop (the start token has been read).
void get_project(int& handle, Project& project);
void get_vars(int& handle, Project& project);
void get_simulate(int& handle, Project& project);
void get_display(int& handle, Project& project);

// The main loop's statement table: a statement's start token and what runs
// it. Other tokens go to the assignment, the inline verbs and conditionals.
using StatementRoutine = void (*)(int& handle, Project& project);
struct Statement {
  int token;
  StatementRoutine routine;
};
std::span<const Statement> statements();

// Each block's start and end keyword, as the label search pairs them.
struct BlockPair {
  int start, end;
};
std::span<const BlockPair> block_pairs();

// Immediate mode, reading on for the next fragment of a split file: runs
// the statements up to the next @DefineDisk (read, and true then), or to
// the end of the script or @Finish (output drive checked, script closed,
// false).
bool compile_to_next_disk(int& handle, Project& project);

// For tests: the compiler's state as at program start.
void reset_compiler();

// For tests and fuzzing: called between statements, where the break key is
// looked at, so that a run can be bounded (a script that loops with @Goto
// ends when the hook ends the program). Empty in the installer itself.
std::function<void()>& between_statements_hook();

// Inline verbs: the tokens that may stand among statements and inside
// displayed text. In statement mode only actions run (functions called as
// statements, labels, @ABORT, the file verbs); in display mode the values
// of variables, words, numbers and strings are printed on the teletype
// path and the screen verbs (@CLS, @PAUSE, @PAUSEX, @GETCWD) run too.
#pragma once

#include <span>

struct Project;

// Handles `token` (just read); `display` 1 for display mode, 0 for
// statement mode. Gives 1 when it was handled, 0 when not.
int execute_verb(int handle, Project& project, int token, int display);

// A verb routine: gives 1 when it handled the token, 0 when not.
using VerbRoutine = int (*)(int handle, Project& project, int token, int display);
struct Verb {
  int token;
  VerbRoutine routine;
};
// The language's own verb table (each token once).
std::span<const Verb> verbs();
// The verbs of the layers above (labels, the file and directory verbs),
// put in by the program at start-up; `execute_verb` tries them after its
// own. A token stands in one table only.
void set_added_verbs(std::span<const Verb> verbs);

// Records a label (the token text in `token_string()`) at the reading
// position unless one of that name exists: the first definition wins.
// `block` is the start token of the block being read (0 at top level).
void define_label(int handle, Project& project, int block);

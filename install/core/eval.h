// Integer expressions, evaluated while they are read (no tree): operands,
// binary operators by binding, the conditional choice, string comparison
// and group/option membership; and the conditional blocks @IF ... @ENDIF.
#pragma once

#include <cstdint>

struct Project;

// Evaluates one expression; the token that ended it is left to be read.
std::int32_t get_expression(Project& project, int handle);
// Reads one operand.
std::int32_t parse_rvalue(Project& project);
// After @IF: evaluates the condition and leaves the reader at the start of
// the branch to run (the true branch, or what follows the skipped ones).
void parse_if(int handle, Project& project);
// Skips to just after the @ENDIF that closes the current block.
void skip_if(int handle);

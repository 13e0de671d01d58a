// The internal commands of COMMAND.COM (ECHO, SET, VER, CD, MD, RD, DEL,
// REN, COPY, TYPE, DIR, REM, and "X:" to change drives), done on the
// virtual machine's drives through the DOS calls, with DOS's messages.
// Not the search for programs nor running them (runtime.h does that).
#pragma once

#include <optional>
#include <string_view>

namespace command {

// Runs `line` when its first word is an internal command. Output goes to
// DOS standard output, or to the file "> FILE" or ">> FILE" names. Gives 0
// when the command did its work and 1 when it failed (its message says
// why); nothing when the first word is no internal command.
std::optional<int> run_internal(std::string_view line);

}  // namespace command

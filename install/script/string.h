// The statements that ask the user for a value: @GETSTRING for a text (this
// module) and @GETINTEGER for a number (integer.h). Their blocks show their
// text, may set the prompt and the default answer, and run the statements
// they hold; the answer is typed in the prompt window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct Project;
struct Variable;

// @GETSTRING @variable text... [@DEFAULT = "text"] [@PROMPT = "text"] @ENDSTRING
void get_string(int& handle, Project& project);

// Shared by both statements.
namespace entry {

// The variable after the keyword: the blanks before it are shown; it must
// be a variable of `kind` (`what` names it when the at-sign is missing).
Variable& read_variable(int handle, Project& project, std::int16_t kind, const char* what);
// Reads the block up to `end`, showing its text; `read_default` reads what
// follows "@DEFAULT =". False when the block handed @Goto back.
bool read_block(int handle, Project& project, int end, std::string& prompt,
                const std::function<void()>& read_default);
// Asks in the prompt window, placed where @LOCALWINDOW said or else at the
// cursor; `fallback` is the prompt when none was given.
void ask(std::string& prompt, const char* fallback, std::string& answer, int max_length, int kind);

}  // namespace entry

// @GETINTEGER: asks the user for a number (the shared parts of the
// statements that ask are in string.h).
#pragma once

struct Project;

// @GETINTEGER @variable text... [@DEFAULT = number] [@PROMPT = "text"] @ENDINTEGER
void get_integer(int& handle, Project& project);

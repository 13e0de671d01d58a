// The assignment statement: a variable name followed by "=" and a value of
// the variable's kind, with the refusals of read-only variables.
#pragma once

#include <string>

struct Project;

// Performs the assignment that `token` (just read) starts; 1 if it was one,
// 0 if the statement is not an assignment.
int assignment(int handle, Project& project, int token);

// A directory value in normal form: upper case, the drive and anything
// from the first blank or semicolon removed, a backslash at both ends.
std::string normal_directory(const std::string& value);

// The script's built-in @-functions. Each handler reads its own argument
// list from the script (getfunction) and leaves its result in its record.
// The table that registers them at start-up, with their names and kinds,
// is in install/core/init.cc.
#pragma once

struct Project;
struct Variable;

// Handlers, named f_ and the function's name.
void f_returnvalue(Project& project, int handle, Variable& self);
void f_exit(Project& project, int handle, Variable& self);
void f_eval(Project& project, int handle, Variable& self);
void f_scriptline(Project& project, int handle, Variable& self);
void f_min(Project& project, int handle, Variable& self);
void f_max(Project& project, int handle, Variable& self);
void f_strlen(Project& project, int handle, Variable& self);

// Stands in for a function this build does not have: a script that calls
// it stops with a syntax error naming the function.
void f_not_available(Project& project, int handle, Variable& self);

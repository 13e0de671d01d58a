// The script's built-in @-functions other than the string functions
// (strfuncs.h) and the file, drive and date functions (filefuncs.h):
// numbers, the environment, running programs and restarting, the screen
// position, the option and group selections and the machine probes. Each
// handler reads its own argument list from the script (getfunction) and
// leaves its result in its record. The table that registers them at
// start-up, with their names and kinds, is in install/core/init.cc.
#pragma once

#include <optional>
#include <string>

struct Project;
struct Variable;

// Handlers, named f_ and the function's name.
void f_returnvalue(Project& project, int handle, Variable& self);
void f_exit(Project& project, int handle, Variable& self);
void f_eval(Project& project, int handle, Variable& self);
void f_scriptline(Project& project, int handle, Variable& self);
void f_min(Project& project, int handle, Variable& self);
void f_max(Project& project, int handle, Variable& self);
void f_getenv(Project& project, int handle, Variable& self);
void f_setenv(Project& project, int handle, Variable& self);
void f_system(Project& project, int handle, Variable& self);
void f_spawn(Project& project, int handle, Variable& self);
void f_reboot(Project& project, int handle, Variable& self);
void f_flushkeyboard(Project& project, int handle, Variable& self);
void f_move(Project& project, int handle, Variable& self);
// @MOVECSTR and @MOVECCSTR (which centres), told apart by the name.
void f_movecstr(Project& project, int handle, Variable& self);
void f_localwindow(Project& project, int handle, Variable& self);
void f_flushoptions(Project& project, int handle, Variable& self);
void f_setoption(Project& project, int handle, Variable& self);
void f_clearoption(Project& project, int handle, Variable& self);
void f_flushgroups(Project& project, int handle, Variable& self);
void f_setgroup(Project& project, int handle, Variable& self);
void f_cleargroup(Project& project, int handle, Variable& self);
// @COM and @LPT, told apart by the second letter of the name.
void f_comorlpt(Project& project, int handle, Variable& self);
void f_mcbsignature(Project& project, int handle, Variable& self);

// Reads a quoted string that follows the name directly, or a parenthesised
// list of one text; none when neither follows.
std::optional<std::string> text_or_list(Project& project, int handle);

// The start-up file editors: after the installation pass they apply the
// collected directives (install/script/directives.h) to the boot drive's
// AUTOEXEC.BAT and CONFIG.SYS, to a prototype file, or only to the screen.
// A real file is replaced only once its new text is complete: the text goes
// to a temporary file on the same drive, then the original becomes the
// backup and the temporary file takes the real name.
#pragma once

#include <cstdint>

struct Project;
struct Variable;

// @BOOTDRIVE: the boot drive's letter, computed on the first lookup and
// kept from then on.
void f_bootdrive(Project& project, int handle, Variable& self);

// 1 when the boot drive's start-up files can be reached (asking once for
// the boot floppy when they cannot); the first answer holds for the run.
int boot_disk_ok(Project& project);

// Settles `mode` (a plan's mode: the question of @AskOverwrite, the
// fall-backs) and opens the file read and the file written for `target`
// on the drive `letter`.
void prepare_system_file(Project& project, std::int16_t& mode, char letter, const char* target,
                         const char* backup, const char* prototype);

// The closing message for one edited file.
void report_system_file(Project& project, bool changed, std::int16_t mode, char letter,
                        const char* target, const char* prototype, const char* backup);

// Apply the Project's AutoexecPlan and ConfigPlan; nothing without one.
void modify_autoexec(Project& project);
void modify_config(Project& project);

// For tests: the editors' state as at program start (no boot check made).
void reset_sysfiles();

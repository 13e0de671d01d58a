// Hook points for product-specific code at fixed places of a run. In this
// product they do nothing, except that usr_13 registers the extension
// functions (through the routine the program puts in: the functions sit
// above the layers that call the hooks) and usr_14 answers 0 (no disk
// request of its own).
#pragma once

#include <cstdint>

struct Project;

void usr_1();   // start-up, before the exit routines are registered
void usr_2();   // start-up, after the interrupt handlers are installed
void usr_3();   // before a file is copied
void usr_4();   // before a staged output file is opened for writing
void usr_5();   // before staged files are written out
void usr_6();   // after a staged file has been written and verified
void usr_7();   // after the installation pass
void usr_8();   // last, just before a normal end
void usr_9();   // just before the installation pass
void usr_10();  // after the finishing block
void usr_11();  // inside @GETENV, after the lookup
void usr_12();  // when an output disk's identity cannot be read
// At the end of the built-in registration: the extension functions.
void usr_13(Project& project);
void set_extension_registration(void (*registration)(Project&));
// First thing when the next input disk is asked for; non-zero is returned
// in place of the request.
std::int16_t usr_14(Project& project);

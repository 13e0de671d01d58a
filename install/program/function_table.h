// The function table: the routine of every built-in function, by name. The
// language creates the functions in its own order (install/core/init.cc)
// and finds their routines here; the program puts the table in at
// start-up.
#pragma once

#include <span>

#include "install/core/init.h"

std::span<const FunctionHandler> function_table();

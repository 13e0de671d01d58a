// How the console ends the run. The console knows nothing of what the run
// must release or which code it ends with: the program puts its exit
// routine (`bye`) in at start-up, and the console's fatal paths, `say_bye`
// and the screen's own fatal errors, end through it.
#pragma once

namespace console {

void set_end_routine(void (*end)());

// Ends the run through the routine put in. Without one (a program that
// never set it up) the process is aborted: nothing may end as a success.
[[noreturn]] void end_run();

}  // namespace console

// The console of the virtual machine: the front end that shows the text
// screen and gives the keys, chosen once per run from the host options and
// started when a program first uses the screen or the keyboard. A terminal
// (ncursesw) when standard input and output are terminals and no key script
// was given; otherwise headless (keys from a key script, screens written as
// text). Once started, DOS standard output and error go to the screen
// (teletype at the cursor) and standard input comes from the keyboard.
#pragma once

#include <string>
#include <string_view>

namespace vm {

// The copy of DOS standard output and error that --log asks for. It is
// opened when the machine boots, so what a program writes before the screen
// is set up (or without ever setting it up) is in it too. False when the
// file cannot be written.
bool open_log(const std::string& file);
// Adds DOS standard output or error to the log, when one is open.
void log_output(std::string_view text);

// Starts the front end unless it runs. A front end that cannot start (an
// unreadable key script, no usable terminal) ends the run with exit code 2.
void start_console();
// Gives the terminal back as it was found; DOS standard handles are the
// host's again. Runs at exit, after a fatal signal too.
void stop_console();
bool console_running();

// The run has ended, `ending` says how (as the result file names it): the
// screen as it is goes to --screens under "=== screen N, the run ended:
// ENDING" and to --screenshot as DIR/screen-NNNN-ENDING.png, also when the
// run never waited for a key. Once per ending (an @Execute whose program
// cannot be started leaves the run going, and its own ending is written
// too); nothing without those options.
void write_last_screen(const std::string& ending);

}  // namespace vm

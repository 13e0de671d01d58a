// The standard prompts built on the windows of screen.h: a message that
// waits for any key, pauses, an error that waits for Esc, retry/abort and
// yes/no questions, the Esc test during long work, the one-line text
// prompt, and say_bye, the "Execution terminated." notice that ends the run.
#pragma once

#include <string>

namespace console {

// Shows the window and waits for any key; gives the key (27 for Esc).
int put_message(int w);
void pause();
void r_pause();
void put_error(int w);
// Returns only when the user chose Retry; Abort and Esc end the run.
void put_retry(int w);
// 1 for yes, 0 for no; Esc ends the run.
int put_yes(int w);
// Is a key waiting to be read?
bool key_waiting();
// Reads a waiting key, if any; Esc asks whether to abort. Always 0.
int test_abort();
[[noreturn]] void say_bye();
// Edits `buffer` in a one-line window titled `prompt` (cut to 72 characters
// in place); gives the key that ended editing (13, 72 or 80).
int put_prompt(std::string& prompt, std::string& buffer, int max_length, int kind);

}  // namespace console

// The standard prompts built on the windows of screen.h: a message that
// waits for any key, pauses, an error that waits for Esc, retry/abort and
// yes/no questions, the Esc test during long work, the one-line text
// prompt, and say_bye, the "Execution terminated." notice that ends the run.
#pragma once

#include <string>

namespace console {

inline constexpr int kEscKey = 27;

// Shows `w`, waits for any key and removes it; gives the key that ended the
// wait: its character, or 256 + its scan code for an extended key.
int put_message(int w);
// A disk request (first disk, next input disk, output disk, blank disk,
// "remove the disk"): put_message, and Esc ends the run through say_bye.
void put_disk_request(int w);
void pause();
void r_pause();
void put_error(int w);
// put_error for an error that ends the run: its text is the run's ending.
void put_fatal(int w);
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

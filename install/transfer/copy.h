// Progress lines of the file engine ("Reading: %s", "Writing: %s",
// "Making: %s" ...), lined up on their colons on the teletype path.
#pragma once

struct Project;

// Prints one progress line unless the project's terse option is on. A colon
// among the first 14 characters is moved to column 15.
void display_copy_progress(Project& project, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Copying uncompressed files: copy_file reads a plain file or a stored
// library member into the RAM staging area (flushram.h) and decides when
// the area is written out; crc_ok is the check of written files shared with
// decompression; display_copy_progress prints the file engine's progress
// lines ("Reading: %s", "Writing: %s", "Making: %s" ...), lined up on their
// colons on the teletype path.
#pragma once

#include <string>

struct Project;
struct DiskRecord;
struct FileRecord;

// Prints one progress line unless the project's terse option is on. A colon
// among the first 14 characters is moved to column 15.
void display_copy_progress(Project& project, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Stages `record` and reads its bytes: gives the input handle now in use (a
// library's handle stays open for its members; -1 after the last one).
// Null for all three resets: the input handle is forgotten (not closed).
// `library_handle` is the open library of a member in immediate mode.
int copy_file(Project* project, const DiskRecord* disk, FileRecord* record,
              int library_handle = -1);

// The library a split file continues in becomes the input of the members
// that follow.
void copy_use_handle(int handle);

// Checks the output on `handle` from its position: computes the CRC of the
// record's bytes and, when a CRC is known for it, compares. A damaged file
// is reported; the user skips it (1 is returned, the record marked skip) or
// ends the run. 0 when the file is sound or nothing is known to compare.
int crc_ok(Project& project, FileRecord& record, int handle, bool output_side,
           const std::string& name);

// When the project asks for verification: reads the record's bytes back
// from the end of the file at `path` and checks them (crc_ok). A damaged
// file that the user skips is removed. Marks the tracked output complete.
void verify_output(Project& project, FileRecord& record, const std::string& path);

// A key waiting and it is Esc: "Abort the installation (Y/N)?"; Y ends the
// run.
void ask_abort_on_esc(Project& project);

// Forgets the input handle and the output label (tests).
void reset_copy();

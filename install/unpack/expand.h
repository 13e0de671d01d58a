// The installer's side of decompression: `expand_file` turns one planned
// compressed member into its output file through press, with the DOS
// handles of the virtual machine plugged in, then dates and verifies it.
#pragma once

struct Project;
struct DiskRecord;
struct FileRecord;

namespace unpack {
struct PressHost;
}

// What press needs of the machine: its DOS reads and writes, the Esc test,
// standard output and error, the end of the run.
unpack::PressHost press_host_of_machine();

// Start-up: plugs the machine's handles into press and allocates its
// buffers (flags 6). Shutdown: releases them (flags 8).
void press_startup();
void press_shutdown();

// Installs the compressed member `record`, whose data starts at the
// position of `handle` (a split file continues through get_in_handle).
// The overwrite rule applies as to every file. A decoding error ends the
// run naming the file, and the partial output is removed.
void expand_file(Project& project, const DiskRecord* disk, FileRecord& record, int handle);

// The installation pass: walks the plan once, disk by disk and file by
// file, and gets every planned file onto the output drive: uncompressed
// data through the RAM staging area, compressed data through the
// decompressor. A split file continues on the next disks; what follows it
// on the disks it passed through is installed once it is complete.
#pragma once

struct Project;
struct FileRecord;

void install(Project& project);

// Called at the start of the pass: the space check of the output drives.
// The plan builder sets it; unset, nothing is checked.
using RequiresCheck = void (*)(Project& project);
void set_requires_check(RequiresCheck check);

// Immediate mode: the statement compiler installs the disk in the input
// drive while it reads the disk's block, through these.
// Opens the library `library` names on the input drive: its handle.
int immediate_open(Project& project, FileRecord& library);
// Installs `record` at once: with `library`, the member (or, for a
// wildcard entry, every member it matches) of that library open on
// `handle`; without, the plain or compressed file `record` names.
void immediate_install(Project& project, FileRecord& record, FileRecord* library, int handle);
// Writes out what is staged and closes `handle` (unless -1), setting it to -1.
void immediate_close(Project& project, int& handle);

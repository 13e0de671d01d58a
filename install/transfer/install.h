// The installation pass: walks the plan once, disk by disk and file by
// file, and gets every planned file onto the output drive: uncompressed
// data through the RAM staging area, compressed data through the
// decompressor. A split file continues on the next disks; what follows it
// on the disks it passed through is installed once it is complete.
#pragma once

struct Project;
struct FileRecord;

void install(Project& project);

// Immediate mode's copying: the plan builder reads a disk block whose label
// matches the disk in the input drive and hands each record here to be
// installed at once, through the installation pass's own routines (the
// library reader and the copier). The plan builder decides what is
// installed; these calls only move the bytes.

// Opens the library `library` (its name is the path on the input drive)
// for reading; gives the handle, or -1.
int immediate_open(Project& project, FileRecord& library);
// Installs `record`: with `library`, the member of that library open on
// `handle` (a wildcard record installs every member it matches); without,
// the plain file `record` names.
void immediate_install(Project& project, FileRecord& record, FileRecord* library, int handle);
// Writes out what is still staged and closes `handle` (when not -1),
// setting it to -1.
void immediate_close(Project& project, int& handle);

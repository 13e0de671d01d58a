// Disk identity: the three-line DISK.ID file (product, version, label) at
// the root of every distribution disk, and the request for the right
// distribution disk in the input drive. (Output disks are asked for by the
// file engine with the same file.)
#pragma once

#include <string>

struct Project;
struct DiskRecord;

// Reads "X:\DISK.ID" of the drive `letter`: 1 when its three lines were
// read (trailing white space removed), -1 when it cannot be opened or a
// line is empty or missing. Null buffers are not filled.
int read_id(char letter, std::string* product, std::string* version, std::string* label);

// Asks until the disk labelled as `disk` says, of this product and
// version, is in the input drive; 0 then. Esc or Abort ends the run. The
// hook usr_14 may answer in its place (its non-zero value is returned).
int new_in_disk(Project& project, const DiskRecord& disk);

// Disk identity: the three-line DISK.ID file (product, version, label) at
// the root of every distribution disk and labelled output disk, the request
// for the right distribution disk in the input drive, and the request for a
// fit output disk (blank, labelled, with room) in a removable output drive.
#pragma once

#include <string>

struct Project;
struct DiskRecord;
struct FileRecord;

// Reads "X:\DISK.ID" of the drive `letter`: 1 when its three lines were
// read (trailing white space removed), -1 when it cannot be opened or a
// line is empty or missing. Null buffers are not filled.
int read_id(char letter, std::string* product, std::string* version, std::string* label);

// Asks until the disk labelled as `disk` says, of this product and
// version, is in the input drive; 0 then. Esc or Abort ends the run. The
// hook usr_14 may answer in its place (its non-zero value is returned).
int new_in_disk(Project& project, const DiskRecord& disk);

// Asks until a disk fit for `record` is in its output drive: the disk of
// the record's output label (or the drive's current one), with room for
// what is planned on it. A blank disk gets a DISK.ID; a disk of another
// product or version is taken only when the user agrees. Esc ends the run.
void new_out_disk(Project& project, const FileRecord& record);

// Writes "X:\DISK.ID" on drive `letter`: the product, the version and
// `label`, replacing any there.
void write_disk_id(Project& project, const std::string& label, char letter);

// Forgets the current output drive and label (tests).
void reset_newdisk();

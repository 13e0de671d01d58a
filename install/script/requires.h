// Space requirements: the bytes of existing files the plan replaces,
// counted into the drive table (install/core/drive_table.h), and the check
// that every output drive has room for the plan.
#pragma once

#include <cstdint>

#include "install/core/drive_table.h"

struct OutputDisk;
struct Project;
struct FileRecord;

// Adds the existing file a planned file will replace to the bytes counted
// as overwritten: on `drive` only (0 = A), or, with -1, on the drive its
// path names.
void check_file(Project& project, const FileRecord& file, int drive);
// Counts the overwritten bytes again over the whole plan, for one drive
// or (-1) for all.
void disk_avail(Project& project, int drive);
// `requires` (a C++ keyword, hence the name). Before the installation pass: every fixed output
// drive (or, with
// @Requires, the output drive) must have room for the plan; otherwise the
// shortage is shown and the run ends.
void check_requires(Project& project);
// The drive that lacks room, if any (the check of `check_requires` without its
// report): its index, or -1.
int short_drive(Project& project);

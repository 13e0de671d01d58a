// Where the product goes: the @GetOutDrive menu of the existing drives, the
// @GetSubdir entry of a directory name, and the question whether an output
// drive of unknown kind is a hard disk or a floppy disk.
#pragma once

struct Project;

// @GetOutDrive [@drivevar] text... { @Suppress letter | @Prompt = "..." } @EndOutDrive
void get_out_drive(int& handle, Project& project);
// @GetSubdir [@dirvar] text... [@Default = "..."] [@Prompt = "..."] @EndSubdir
void get_subdir(int& handle, Project& project);
// Settles drive `drive` (0 = A) as removable or fixed when that is not
// known: @ASSUMEHARDDISK decides, or the user is asked.
void get_fixed(Project& project, int drive);

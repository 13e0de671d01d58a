// Where a planned file goes: the drive and the full DOS path of a plan
// record's output, from its own path or the project's output drive and
// subdirectory. The plan builder, the space check, the plan's printout and
// the installation pass all name an output so; nothing here reads the
// script or touches a drive.
#pragma once

#include <string>

struct Project;
struct FileRecord;

// The drive number of a letter, either case (0 = A).
int drive_index(char letter);

// The project's output drive letter (@OutDrive) and subdirectory
// (@Subdir, "" when none).
char out_letter(const Project& project);
const std::string& subdir_text(const Project& project);

// The drive a record's output goes to (0 = A): its own drive, or the
// project's output drive.
int output_drive(const Project& project, const FileRecord& record);
// The full output path of a record: its own path, or the output drive,
// the subdirectory and its name.
std::string output_path(const Project& project, const FileRecord& record);

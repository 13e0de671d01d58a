// The built-in functions that look at files, drives and dates: existence,
// size, CRC and date of files, appending text to files, the clock, date
// conversions, disk sizes, the drive table, removable and compressed
// drives. The conversions themselves are in dates.h.
#pragma once

#include <optional>
#include <string>

struct Project;
struct Variable;

void f_exists(Project& project, int handle, Variable& self);
void f_direxists(Project& project, int handle, Variable& self);
void f_filesize(Project& project, int handle, Variable& self);
void f_filedate(Project& project, int handle, Variable& self);
void f_crcfile(Project& project, int handle, Variable& self);
void f_write(Project& project, int handle, Variable& self);
void f_systemdate(Project& project, int handle, Variable& self);
void f_strtodate(Project& project, int handle, Variable& self);
void f_datetostr(Project& project, int handle, Variable& self);
// @DISKSIZE and @DISKFREE, told apart by the sixth letter of the name.
void f_disksizeandfree(Project& project, int handle, Variable& self);
// @DRIVEEXISTS, @DRIVESIZE, @DRIVEFREE, @DRIVEREMOTE, told apart by the
// seventh letter of the name.
void f_drive_all(Project& project, int handle, Variable& self);
void f_removable(Project& project, int handle, Variable& self);
void f_stackerdrive(Project& project, int handle, Variable& self);

// The file the last @WRITE named; none before the first.
std::optional<std::string>& write_file();

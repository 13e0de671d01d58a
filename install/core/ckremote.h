// Is a drive remote, removable, and does a removable drive hold a readable
// disk: IOCTL queries and an absolute read of its first sector.
#pragma once

// Drive number 1 = A: 1 remote, 0 local (always on DOS before 3.10), −1 on
// error.
int ckremote(int drive);

// Drive number 1 = A: 1 removable, 0 fixed, −1 when that cannot be told
// (DOS before 3.00, a remote drive, or an error).
int ckremovable(int drive);

// Drive as a letter (either case) or an index 0..25: 0 when a sector of
// the removable drive could be read, non-zero when not, −1 when the drive
// is not removable. Any other value is a fault of the caller and ends the
// run.
int ckdrive_open(int drive);

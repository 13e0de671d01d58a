// Input files of the installation: opening the file a planned record names
// on the distribution disk, scanning a library's sub-file headers into the
// planned member records (wildcard entries expanded in library order), and
// the hand-over to the next fragment of a file split across disks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/script/engine.h"
#include "install/transfer/libhdr.h"

struct Project;
struct DiskRecord;
struct FileRecord;

// True while the statement compiler installs the disk in the input drive as
// it reads the disk's block (immediate mode).
bool& immediate_mode();

// Reads one sub-file header: 0 when a valid one was read, else 1 (after one
// of the four messages, "\nOperation aborted.\n" and `tag` on standard
// output, except for a read that failed outright).
int h_read(int handle, transfer::SubFileHeader& header, const char* tag);

// Opens the input of `record` (on the disk `disk`, which is asked for):
// the handle, or -1 for a library without members. A member uses `handle`,
// the library's, and is positioned at its data. Libraries are scanned.
int smart_open_in(Project& project, const DiskRecord* disk, FileRecord& record, int handle);

// Scans the library on `handle` and fills the records of `list` from its
// headers; gives the new head of the list (wildcard entries replaced by one
// record per member they match). `libname` names the library in messages.
FileRecord* read_lib(Project& project, FileRecord* list, int handle, const std::string& libname,
                     const std::string& path);

// Reads the header at the handle's position into `record`; gives the
// position after it.
std::int32_t read_f(int handle, FileRecord& record);

// The next-fragment hand-over that the decompressor calls: closes *handle,
// brings the next disk, opens the continuation and stores its handle,
// lengths and last-fragment flag. 0, or 1 for a fragment of another method.
int get_in_handle(int* handle, std::uint32_t* stored, std::uint32_t* uncompressed,
                  std::uint16_t* last);

// The decompression driver (install/unpack/expand.h) sits above the file
// engine and writes through it; the program puts it in at start-up.
// `expand_member` installs the compressed member `record`, whose data
// starts at the position of `handle`.
using MemberExpander = void (*)(Project& project, const DiskRecord* disk, FileRecord& record,
                                int handle);
void set_member_expander(MemberExpander expander);
void expand_member(Project& project, const DiskRecord* disk, FileRecord& record, int handle);

// The installation pass's position, which get_in_handle moves on when a
// split file continues on the next disk: the disk, its file record (the
// library) and the member. `hops` lists every (disk, library, member) a
// split file has passed through, so that what follows a fragment on its
// disk can still be installed.
struct PassPosition {
  Project* project = nullptr;
  DiskRecord* disk = nullptr;
  FileRecord* file = nullptr;
  FileRecord* sub_file = nullptr;
  std::uint16_t disk_count = 0;
  int handle = -1;  // the input handle once a split file has moved on
  struct Hop {
    DiskRecord* disk;
    FileRecord* file;
    FileRecord* member;
  };
  std::vector<Hop> hops;
};
PassPosition& pass_position();

// Set when get_in_handle has closed the input a decompression started
// from (a split file moved on to its next fragment): its owner must not
// close it again. Cleared by expand_file.
bool& input_handed_over();

// Immediate mode's next-fragment reader (install/script/engine.h). Unset: a
// split file in immediate mode ends the run.
void set_next_disk_reader(NextDiskReader reader);

// Starts afresh (tests).
void reset_s_openin();

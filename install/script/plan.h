// The installation plan's records: the distribution disks the script
// defines, the files each carries (plain files, libraries and their
// members) and the output disks of removable output drives. The plan
// builder fills them while the script is read; the installation pass, the
// library reader and the disk changer read them. Plain data: a test can
// build a plan by hand and run the pass over it.
#pragma once

#include <cstdint>
#include <string>

// Bits of FileRecord::flags.
inline constexpr std::uint8_t kFileAppend = 0x01;      // @AppendTo
inline constexpr std::uint8_t kFileCompressed = 0x02;  // a standalone compressed file
inline constexpr std::uint8_t kFileCrcKnown = 0x04;    // `crc`/`stored_crc` hold real values
inline constexpr std::uint8_t kFileWritten = 0x08;     // already installed
inline constexpr std::uint8_t kFileKindMask = 0x30;    // bits 4-5: the record's kind
inline constexpr std::uint8_t kFileOwnDrive = 0x40;    // out_name begins with its own drive
inline constexpr std::uint8_t kFileSkip = 0x80;        // damaged: passed over

// Kinds held in bits 4-5 of FileRecord::flags.
inline constexpr std::uint8_t kKindPlain = 0x00, kKindLibrary = 0x10, kKindMember = 0x20;

// Bits of FileRecord::flags2.
inline constexpr std::uint8_t kFileWildcard = 0x02;      // name holds "?" or "*"
inline constexpr std::uint8_t kFileLastFragment = 0x04;  // the last piece of a split file

// Storage methods of a library member.
inline constexpr std::uint8_t kMethodStored = 1, kMethodStored9 = 9, kMethodCompressed = 11;

// One planned plain file, library, or library member. A new record is all
// zero except `overwrite`, which the plan builder sets to the @Overwrite
// token.
struct FileRecord {
  std::string name;            // input name, upper case, no trailing "."; a library: dir+name.ext
  std::uint32_t datetime = 0;  // DOS time (low 16 bits) and date (high 16 bits)
  std::uint32_t size = 0;      // uncompressed length
  std::uint32_t stored_size = 0;    // length of the stored data
  std::uint32_t data_offset = 0;    // position of the data in the input file; 0: not found
  std::uint32_t bytes_written = 0;  // bytes already written to the output
  std::uint32_t bytes_read = 0;     // bytes already read into memory
  std::uint16_t crc = 0;            // CRC-16 of the uncompressed data
  std::uint16_t stored_crc = 0;     // CRC-16 of the stored data
  std::string out_label;            // output disk's label; empty: the current output disk
  std::string out_name;        // relative to the output drive and subdir, or X:\... (own drive)
  std::uint8_t method = 0;     // kMethodStored, kMethodStored9, kMethodCompressed
  std::uint8_t flags = 0;      // kFile* bits and the kind
  std::uint8_t flags2 = 0;     // kFileWildcard, kFileLastFragment
  std::uint16_t fragment = 0;  // fragment number of a split file; 0: not split
  std::int16_t overwrite = 0;  // token of @Overwrite, @AskOverwrite or @NoOverwrite
  std::uint8_t* ram_data = nullptr;  // where the data starts in the RAM staging area
  FileRecord* members = nullptr;     // a library: its first member
  FileRecord* next = nullptr;        // next record of the disk's list or the library's members

  std::uint8_t kind() const { return flags & kFileKindMask; }
};

// One @DefineDisk block, in script order.
struct DiskRecord {
  std::string label;            // from @Label; compared with DISK.ID's third line
  FileRecord* files = nullptr;  // the disk's first file
  DiskRecord* next = nullptr;
};

// One distinct output-disk label of a removable output drive.
struct OutputDisk {
  std::string text;               // the label
  std::uint64_t planned = 0;      // bytes of planned files assigned to this disk
  std::uint64_t overwritten = 0;  // bytes of existing files that will be overwritten
  std::uint32_t free = 0;         // free space found on the disk
  std::uint16_t prepared = 0;     // set once the disk has been taken into use
  OutputDisk* next = nullptr;     // next output disk of the same drive
};

struct Project;

// The plan builder: the statements that fill the records above.

// @DefineDisk [@Label = "label"] { @BeginLib name | @EndLib | @File ... |
//             @Display ... | conditional } @EndDisk
// Appends the disk to the plan, or, in immediate mode, installs it while
// it is read.
void get_disk(int& handle, Project& project);
// One @File entry: the new record, or null when the file is not to be
// installed (its groups or options are not selected, or no @Out clause
// fits the output disk).
FileRecord* get_file(int handle, Project& project);
// The output specification after an @Out keyword, into `record`.
void parse_out(int handle, Project& project, FileRecord& record);
// Makes `disk` (or, with none, the drive's first output disk when it has
// none yet) the current output disk of removable drive `drive`; an output
// disk of the same label already listed is used instead of `disk`.
void process_label(FileRecord& record, int drive, OutputDisk* disk);
// Immediate mode: a split file needs its next fragment. Reads on through
// the script (planning what it meets) to the disk block of the disk now in
// the input drive; an open library there is stored in `in_handle`.
void get_disk2(int& handle, Project& project, FileRecord& fragment, int& in_handle);

// Frees a record and everything it owns (a library's members).
void release_record(FileRecord*& record);

// For tests: the plan builder's state as at program start.
void reset_plan_builder();

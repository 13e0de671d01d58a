// The installation plan's records: the distribution disks the script
// defines and the files each carries. The plan builder fills them while the
// script is read; the installation pass and the disk changer read them.
#pragma once

#include <string>

struct FileRecord;

// One @DefineDisk block, in script order.
struct DiskRecord {
  std::string label;            // from @Label; compared with DISK.ID's third line
  FileRecord* files = nullptr;  // the disk's first file
  DiskRecord* next = nullptr;
};

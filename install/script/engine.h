// The file engine as the statements see it. The engine sits above them (it
// reads the plan they build), so the statements reach it through this
// table, which the program fills in at start-up: the disk identity and the
// disk request (@Chain, the first disk's label, immediate mode's disk
// check), immediate mode's copying, and the program's interrupt handlers,
// taken out around @Execute.
#pragma once

#include <functional>
#include <string>

struct Project;
struct DiskRecord;
struct FileRecord;

// Immediate mode: reads the script on to the next disk block and opens the
// library holding the continuation (the statement compiler's get_disk2);
// stores the library's handle.
using NextDiskReader = std::function<void(Project& project, FileRecord& fragment, int* handle)>;

struct Engine {
  // The three lines of a drive's DISK.ID (install/transfer/newdisk.h).
  int (*read_id)(char letter, std::string* product, std::string* version,
                 std::string* label) = nullptr;
  // Asks until the disk of `disk` is in the input drive.
  int (*new_in_disk)(Project& project, const DiskRecord& disk) = nullptr;
  // Immediate mode's copying (install/transfer/install.h).
  int (*immediate_open)(Project& project, FileRecord& library) = nullptr;
  void (*immediate_install)(Project& project, FileRecord& record, FileRecord* library,
                            int handle) = nullptr;
  void (*immediate_close)(Project& project, int& handle) = nullptr;
  // Set when a split file moved on from the library it started in; the
  // library's handle is then no longer ours to close.
  bool& (*input_handed_over)() = nullptr;
  // Where a split file installed in immediate mode finds its next fragment.
  void (*set_next_disk_reader)(NextDiskReader reader) = nullptr;
  // The program's interrupt handlers: out before @Execute hands the machine
  // over, back in when the program could not be started.
  void (*restore_interrupts)() = nullptr;
  void (*install_interrupts)() = nullptr;
};

void set_engine(const Engine& engine);
const Engine& engine();

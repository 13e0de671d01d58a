// The machine profile: what the simulated PC is (DOS version, processor,
// memory, adapters, ports, drivers, drives, environment). Read from a TOML
// file; every field has the default of a typical 1994 PC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vm {

enum class DriveKind { kFixed, kRemovable, kRemote };

// The largest drive DOS can report (int 21h/36h): 65525 clusters of 64
// sectors of 512 bytes.
inline constexpr std::uint64_t kDosMaxDiskBytes = 65525ull * 64 * 512;
// The largest DOS environment, its NULs included.
inline constexpr std::size_t kDosMaxEnvironment = 32768;

// One drive letter as the profile or the command line maps it.
struct DriveSpec {
  char letter = 'C';
  DriveKind kind = DriveKind::kFixed;
  // Host folders or floppy images; a removable drive lists its media (an empty string is an
  // empty slot: no disk in the drive). Fixed and remote drives have one.
  std::vector<std::string> media;
  std::size_t current = 0;                   // which medium is in the drive
  bool read_only = false;                    // write protection
  bool write_images = false;                 // image media are written back (",rw")
  std::optional<std::uint64_t> total_bytes;  // size override
  std::optional<std::uint64_t> free_bytes;   // free-space override
  std::string cwd;                           // current directory below the root ("" = root)
};

// A resident program seen by the memory-control-block walk. `signature`
// bytes are placed at `offset` of its program image (behind its PSP).
struct ResidentProgram {
  std::string name;
  std::string signature;
  std::uint16_t offset = 0;
};

// Faults a test can inject. Each fires `times` times (0: for ever).
struct DiskFullFault {
  char drive = 'C';
  std::uint64_t after_bytes = 0;  // bytes written to the drive before it is full
  unsigned times = 0;
};
struct ReadErrorFault {
  char drive = 'A';
  std::string path;  // DOS path of the file ("" = any file on the drive)
  std::uint64_t offset = 0;
  int code = 0x0B;  // critical-error code: read fault
  unsigned times = 1;
};
struct NotReadyFault {
  char drive = 'A';
  unsigned calls = 1;  // the next K calls that touch the drive fail
};
// The process is killed (SIGKILL) as it starts the file operation after
// the first `after` ones: creating, opening, writing, closing, deleting,
// renaming, replacing, making or removing a folder, setting attributes or
// a date. For checking what an interruption at each step leaves behind.
struct KillFault {
  unsigned after = 0;
};

struct Profile {
  std::string source = "(defaults)";  // file it was read from, for messages

  int dos_major = 6, dos_minor = 22;
  int cpu = 386;  // 86, 286, 386, 486
  bool coprocessor = false;

  unsigned conventional_kb = 640;
  unsigned extended_kb = 3072;         // int 15h/88h
  unsigned cmos_extended_kb = 3072;    // CMOS 17h/18h
  std::uint16_t psp_segment = 0x1234;  // this program's PSP

  bool ems = false;
  int ems_version = 0x40;  // BCD, 4.0
  unsigned ems_total_pages = 0, ems_free_pages = 0;

  std::string adapter = "vga";    // mono, cga, ega, vga
  std::string monitor = "color";  // color, mono

  std::vector<std::uint16_t> com = {0x3F8, 0x2F8};  // up to 4
  std::vector<std::uint16_t> lpt = {0x378};         // up to 3

  bool enhanced_keyboard = true;
  bool ansi_driver = false;
  bool stacker = false;              // disk compression driver
  int stacker_version = 3;           // the byte its data block gives
  std::vector<char> stacker_drives;  // drives it compresses
  std::uint8_t bios_model = 0xFC;
  std::uint8_t windows_al = 0x00;  // int 2Fh/1600h answer in AL

  std::vector<ResidentProgram> resident = {{"COMMAND", "", 0}};
  char boot_drive = 'C';
  std::vector<std::string> environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS"};
  std::vector<DriveSpec> drives;  // empty: C: is the host current folder
  char current_drive = 0;         // 0: C:, or the first drive mapped

  std::string card_state;  // file holding the sound card's registers
  std::string port_trace;  // file every port access is written to

  std::vector<DiskFullFault> disk_full;
  std::vector<ReadErrorFault> read_errors;
  std::vector<NotReadyFault> not_ready;
  std::optional<KillFault> kill;
};

// A profile or option that cannot be used: names the file, line and field.
struct ProfileError {
  std::string message;
};

// Reads a profile file over the defaults. Throws ProfileError.
Profile load_profile(const std::string& path);
// Reads profile text (for tests); `source` names it in messages.
Profile parse_profile(const std::string& text, const std::string& source);

// Writes a profile that reads back as the same machine (the state file
// handed to a child is one).
std::string dump_profile(const Profile& profile);

// Parses "C=DIR[,removable|remote|fixed][,ro]" and "A=DISK1,DISK2,...[,rw]"
// (media: folders or floppy images; an empty item is an empty slot; "rw"
// last writes what DOS writes back into the images). Throws ProfileError.
DriveSpec parse_drive_option(const std::string& value);
DriveSpec parse_floppy_option(const std::string& value);

// Puts `spec` into the profile, replacing a drive of the same letter.
void set_drive(Profile& profile, DriveSpec spec);

}  // namespace vm

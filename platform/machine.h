// The virtual DOS machine: its drives, memory (interrupt vectors, BIOS data
// area, video memory), environment and hooks. One machine per process; the
// DOS, BIOS, port and runtime services work on it. Not the services
// themselves (dos.h, bios.h, ports.h, runtime.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"

namespace image {
class Mount;
}

namespace vm {

// A mapped drive letter.
struct Drive {
  DriveKind kind = DriveKind::kFixed;
  // Host folders or floppy image files; "" is an empty slot.
  std::vector<std::string> media;
  std::size_t current = 0;
  bool read_only = false;
  bool write_images = false;  // what DOS writes goes back into image media
  std::optional<std::uint64_t> total_bytes, free_bytes;
  std::string cwd;  // current directory: DOS path below the root, "" at root
  // The image in the drive, unpacked (see load_medium), and why the last
  // attempt to unpack it failed.
  std::shared_ptr<image::Mount> mounted;
  std::string medium_error;

  bool has_medium() const { return current < media.size() && !media[current].empty(); }
  // Is the medium in the drive a floppy image? The host is asked once for
  // each medium put in, not on every read and write.
  bool image_medium() const;
  // Write protection: the drive's own, or an image in a drive not given
  // ",rw".
  bool write_protected() const { return read_only || (!write_images && image_medium()); }
  // Host folder of the medium in the drive ("" when the drive is empty or
  // holds an image not unpacked yet).
  const std::string& root() const;

 private:
  mutable std::string known_medium_;  // the medium whose kind was asked last
  mutable bool known_image_ = false;
};

inline constexpr std::size_t kMemorySize = 0x110000;  // 1 MB and the HMA

// Hands out memory zeroed by the host: a block this large comes as fresh
// zero pages, which the host maps only when they are first written. So
// the machine's megabyte costs a start-up only the pages a run uses.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) {}
  T* allocate(std::size_t n) {
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  // An element made without a value is already zero.
  template <class U>
  void construct(U*) {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

using Memory = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

// Data that DOS passes to the critical-error hook (int 24h).
struct CriticalError {
  int code = 0;                  // 0 write protect, 2 not ready, ...
  std::uint16_t ax = 0;          // AH bit 7: not a disk; AH bit 0: write; AL: drive
  std::uint16_t bp = 0, si = 0;  // device header address
};

// What the hook tells DOS to do.
struct HardAction {
  enum Kind { kIgnore, kRetry, kAbort, kFail, kReturn } kind = kFail;
  int value = 0;  // with kReturn: the error the failing call returns
};

using HardErrorHook = std::function<HardAction(const CriticalError&)>;

// Things the front end does around a host child process (give the terminal
// back, take it again).
struct HostHandoff {
  std::function<void()> before;
  std::function<void()> after;
};

// Host options of the front end (the screen and keyboard read them).
struct FrontEndOptions {
  std::string keys_file;       // --keys: a key script
  std::string keys_text;       // --keys-text: a key script given inline
  bool keys_given = false;     // either of them was given
  std::string screens_file;    // --screens: the screen at every key wait
  std::string record_file;     // --record: the keys typed, as a key script
  std::string log_file;        // --log: a copy of DOS standard output and error
  double timeout_seconds = 0;  // --timeout: the run ends after so long (0: never)
  std::string screenshot_dir;  // --screenshot: a PNG of the screen at every key wait
};

struct Machine {
  Profile profile;
  std::array<std::optional<Drive>, 26> drives;
  int current_drive = 2;                 // 0 = A
  std::vector<std::string> environment;  // "NAME=value", DOS order
  Memory memory = Memory(kMemorySize);
  std::string program_path;            // DOS path of the running program
  std::vector<std::string> args;       // DOS command line, argv[1..]
  std::filesystem::path host_bin_dir;  // where this system's programs are
  HardErrorHook hard_error;            // int 24h; empty: fail with 83
  // DOS standard handles: once the screen is set up, output to handles 1
  // and 2 goes to the virtual console and input of handle 0 comes from the
  // keyboard. Empty: the host's own.
  std::function<void(std::string_view)> console_out;
  std::function<int()> console_in;  // a byte, or -1 at the end
  FrontEndOptions front_end;
  std::string plan;    // --plan: "" none, "text" or "json"
  bool check = false;  // --check: the script is checked, nothing runs
  // --allow-host-programs: host executables on the drives and the host
  // shell may run; without it only this system's own programs and the
  // internal commands do.
  bool allow_host_programs = false;
  std::string uninstall;  // --uninstall: the result file of the installation to undo
  std::string report;  // written to the host's standard output when the run has ended
  std::vector<HostHandoff> handoffs;
  std::uint64_t bytes_written[26] = {};  // for the disk-full fault
  // The card could not keep its registers: its state file was refused or
  // could not be written. The program then ends with a code other than 0.
  bool card_state_lost = false;
  // Images whose changes could not all be written back, with the first
  // reason each. The run then ends in failure.
  std::vector<std::string> write_back_failures;
};

// The machine of this process.
Machine& machine();

// Builds the machine from a profile: drives, memory, BIOS data area,
// interrupt vectors, environment. Ports are reset too.
void boot(const Profile& profile);

// Drive of a letter (either case) or of a number (0 = A); null if unmapped.
Drive* drive(int index);
Drive* drive_letter(char letter);

// Puts the next medium of a removable drive in (wrapping to the first);
// `media_index` picks one. Returns false when the drive is not removable.
bool swap_medium(char letter);
bool set_medium(char letter, std::size_t media_index);

// Makes the medium in the drive readable: an image is unpacked the first
// time it is used. False, with `medium_error` set, when it cannot be read
// (DOS then meets a general failure).
bool load_medium(Drive& d);
// Takes an unpacked image out of the drive; for a drive given ",rw" what
// DOS changed goes back into the image first, the signals that end a run
// held until it is done. A write-back that fails is reported on standard
// error and in `write_back_failures`, and the files are kept on the host.
void unload_medium(Drive& d);
// The same for every drive: at the end of the run and before a host child
// process (which unpacks the images itself).
void unload_media();

// Checks the media the profile names before a run: folders, or images
// that can be read, none of them in two drives. Throws ProfileError naming
// the drive and the file.
void check_media(const Profile& profile);

// Memory access with real-mode addresses.
std::uint32_t linear(std::uint16_t seg, std::uint16_t off);
std::uint8_t peekb(std::uint16_t seg, std::uint16_t off);
std::uint16_t peekw(std::uint16_t seg, std::uint16_t off);
void pokeb(std::uint16_t seg, std::uint16_t off, std::uint8_t value);
void pokew(std::uint16_t seg, std::uint16_t off, std::uint16_t value);

// Runs the hand-off hooks around a host child process.
void before_host_child();
void after_host_child();

// Passing the machine to a child process: the state (profile, drives and
// their media and current directories, current drive, environment) is
// written to a file named by this environment variable.
// A program that replaces this one (and so cannot remove a file after it)
// gets the state itself in a second variable.
inline constexpr const char* kStateVariable = "DISKSET_STATE";
inline constexpr const char* kStateDataVariable = "DISKSET_STATE_DATA";
// Set to "1" for a child of a run given --allow-host-programs.
inline constexpr const char* kAllowHostVariable = "DISKSET_ALLOW_HOST_PROGRAMS";
std::string state_text();
void save_state(const std::filesystem::path& file);
// Loads the state named by DISKSET_STATE, or given in DISKSET_STATE_DATA,
// when one is set; returns false when neither is. Throws ProfileError for
// a state that cannot be read.
bool load_state_from_environment();

}  // namespace vm

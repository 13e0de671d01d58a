// The result file (--result FILE): a JSON document of what a run did, for
// callers that read it instead of the screens. The run's parts call the
// recorder's small hooks as things happen (plain records, nothing shown);
// the host entry point writes the document once the run has ended, however
// it ended: a regular file as a whole (a temporary file renamed over FILE),
// anything else there (a FIFO, a terminal, /dev/stdout) written in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace result {

// How a run ended.
enum class Ending {
  kFinished,    // the program ran to its end
  kExit,        // the script's @Exit
  kError,       // a fatal error, with its message
  kEscape,      // Esc (or an abort answer) at a question
  kBreak,       // Ctrl-C, answered yes
  kKeysUsedUp,  // the key script was used up (headless)
  kTimeout,     // the time --timeout gives was up
  kReboot,      // @Reboot restarted the machine
  kAbort,       // the script's @Abort
  kExecute,     // @Execute handed the machine to another program
  kSignal,      // SIGTERM, SIGHUP or SIGINT ended the run
};

struct FileWritten {
  std::string path;  // DOS path
  std::uint32_t size = 0;
  std::uint16_t crc = 0;       // CRC-16 as the installer checks it (1021h, from FFFFh)
  std::uint32_t datetime = 0;  // DOS packed date (high word) and time (low word)
};

struct FileKept {
  std::string path;
  std::string why;  // "no-overwrite", "answered-no", "damaged" or "disk-full";
                    // --uninstall: why it left the file
};

struct SystemFile {
  std::string path;
  std::string backup;  // "" when there was no earlier file to keep
  std::uint32_t size = 0;  // what the run wrote there: its size and CRC-16
  std::uint16_t crc = 0;
};

struct Disk {
  std::string kind;  // "input" or "output"
  char drive = 0;
  std::string label;
  bool asked = false;     // a request to insert it was shown
  bool inserted = false;  // it was found in the drive
};

struct Answer {
  std::string kind;                  // "menu", "check-boxes", "yes-no" or "string"
  std::string prompt;                // the question or menu's title, as shown
  std::string value;                 // the item chosen, "yes"/"no", the text entered
  std::vector<std::string> checked;  // check boxes: the items ticked
};

struct Record {
  std::string program;
  bool ended = false;
  Ending ending = Ending::kFinished;
  std::string message;     // kError: the message as shown; kExecute: the program and
                           // its command tail; kSignal: the signal's name
  unsigned long line = 0;  // the script line where the run ended (0: none)
  std::vector<FileWritten> written;
  std::vector<FileKept> kept;
  std::vector<std::string> directories;  // made by the run, DOS paths
  std::uint64_t missing = 0;             // bytes a full disk had no room for
  std::vector<SystemFile> system_files;
  std::vector<std::string> removed, directories_removed;  // by --uninstall
  std::vector<Disk> disks;
  std::vector<Answer> answers;
};

// Where the document goes ("" : nowhere, and the hooks record nothing).
void open(const std::string& file, const std::string& program);
bool recording();

// Gives the script line being read, for the ending's "line".
void set_line_source(std::function<unsigned long()> source);

// The run ends: the first ending noted is the one that counts.
void end(Ending how, const std::string& message = "");
// What comes once the program has ended (an image that could not be
// written back, a signal held while the images were written back) takes
// the place of an ending that had completed (finished, exit), so that a
// run that ended well becomes one that failed; true when `how` is now the
// ending.
bool end_late(Ending how, const std::string& message);
void file_written(FileWritten file);  // a later write of the same path replaces it
void file_removed(const std::string& path);  // a file the run wrote is gone again
void directory_made(const std::string& path);
void directory_removed(const std::string& path);
void file_kept(FileKept file);
// A file could not be written whole because its disk was full: it is kept
// as it was, and the ending's message says how many bytes were missing.
void disk_full(const std::string& path, std::uint64_t missing);
// A system file the run rewrote: its size and CRC are those of the file
// written under its name.
void system_file(SystemFile file);
// --uninstall took away a file or a directory an installation made.
void file_uninstalled(const std::string& path);
void directory_uninstalled(const std::string& path);
void disk_asked(const std::string& kind, char drive, const std::string& label);
void disk_inserted(const std::string& kind, char drive, const std::string& label);
void answer(Answer given);

const Record& record();
// A JSON string of DOS text (code page 437), as UTF-8, quoted.
std::string json_string(const std::string& dos_text);
// The ending as the document names it ("finished", "error", ...).
std::string ending_name(Ending how);
void reset();  // for tests

// The version of the document's format ("format"), which --uninstall checks.
inline constexpr int kFormat = 1;

// The document for the run's exit code.
std::string json(const Record& record, int exit_code);

// Writes the document, when one is wanted: a regular file (or a link to
// one) is replaced whole; anything else that is there is opened and
// written in place. False (and a line on standard error) when it cannot be
// written.
bool write(int exit_code);

// Writes the document of a run about to hand the machine to `program`
// (with its command tail): the ending "execute", no exit code of its own.
// Nothing is noted: when the program cannot be started the run goes on,
// and its own ending is written later over this one.
bool write_handover(const std::string& program);

}  // namespace result

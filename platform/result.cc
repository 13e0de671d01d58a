/*
 * Gathers in one process-wide record what a run did to files, folders and disks, and turns it into
 * a JSON document. The hooks add to the record only while a result file is named, whereas an
 * ending is noted either way. The caller names the file first, lets the hooks run, notes the
 * ending and then writes, since the document is built from the record as it stands at that moment.
 * Writing picks one of two paths by what is at the file name: a whole replacement or output in
 * place.
 */
#include "platform/result.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/cp437.h"

namespace result {
namespace {

struct State {
  std::string file;
  std::function<unsigned long()> line_source;
  Record record;
};

// Built on the first call, so a hook has a valid record however early it runs. There is no lock
// around it.
State& state() {
  static State s;
  return s;
}

// Indexed by the numeric value of Ending, so the order here must match the enum's; a new ending
// needs its name at the same position.
constexpr const char* kEndingNames[] = {"finished", "exit",         "error",   "escape",
                                        "break",    "keys-used-up", "timeout", "reboot",
                                        "abort",    "execute",      "signal"};

// "1994-02-02 10:06:44" from a DOS packed date and time.
std::string dos_date(std::uint32_t datetime) {
  // The date packs the years since 1980, the month and the day in 7, 4 and 5 bits; the time packs
  // hours, minutes and two-second units in 5, 6 and 5. For 0x1C4250D6 the date half 0x1C42 gives
  // 14, 2, 2 and the time half 0x50D6 gives 10, 6, 22, hence 1994-02-02 10:06:44. Odd seconds
  // cannot occur.
  const unsigned date = datetime >> 16, time = datetime & 0xFFFF;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9),
                (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return buf;
}

// "[\n    item,\n    item\n  ]" of each record written by `one`.
template <typename T, typename F>
std::string list(const std::vector<T>& items, F one) {
  if (items.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    out += one(items[i]);
  }
  return out + "\n  ]";
}

std::string strings(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + json_string(texts[i]);
  return out + "]";
}

std::string written(const FileWritten& f) {
  return "{\"path\": " + json_string(f.path) + ", \"size\": " + std::to_string(f.size) +
         ", \"crc16\": " + std::to_string(f.crc) +
         ", \"date\": " + json_string(dos_date(f.datetime)) + "}";
}

std::string kept(const FileKept& f) {
  return "{\"path\": " + json_string(f.path) + ", \"why\": " + json_string(f.why) + "}";
}

// Gives a plain path the form list() expects of its callback, so that paths get a line each,
// unlike the single line strings() makes.
std::string directory_json(const std::string& path) { return json_string(path); }

std::string system_file_json(const SystemFile& f) {
  return "{\"path\": " + json_string(f.path) +
         ", \"backup\": " + (f.backup.empty() ? std::string("null") : json_string(f.backup)) +
         ", \"size\": " + std::to_string(f.size) + ", \"crc16\": " + std::to_string(f.crc) + "}";
}

std::string disk(const Disk& d) {
  return "{\"kind\": " + json_string(d.kind) +
         ", \"drive\": " + json_string(std::string(1, d.drive)) +
         ", \"label\": " + json_string(d.label) + ", \"asked\": " + (d.asked ? "true" : "false") +
         ", \"inserted\": " + (d.inserted ? "true" : "false") + "}";
}

std::string answer_json(const Answer& a) {
  std::string out = "{\"kind\": " + json_string(a.kind) + ", \"prompt\": " + json_string(a.prompt);
  // Check boxes can have several items ticked, or none, so they are written as an array under
  // "checked" and have no "answer" key.
  if (a.kind == "check-boxes") return out + ", \"checked\": " + strings(a.checked) + "}";
  return out + ", \"answer\": " + json_string(a.value) + "}";
}

Disk* find_disk(const std::string& kind, char drive, const std::string& label) {
  for (auto& d : state().record.disks) {
    if (d.kind == kind && d.drive == drive && d.label == label) return &d;
  }
  return nullptr;
}

// Kind, drive and label together identify a disk, so a request and a later insertion end up as two
// flags on one entry. The reference points into the vector and holds only until another disk is
// added; the callers set their flag at once.
Disk& disk_entry(const std::string& kind, char drive, const std::string& label) {
  if (Disk* d = find_disk(kind, drive, label)) return *d;
  return state().record.disks.emplace_back(Disk{kind, drive, label});
}

}  // namespace

std::string json_string(const std::string& dos_text) {
  std::string out = "\"";
  for (const char c : dos_text) {
    // Where char is signed, a byte such as 0x82 would be negative and miss the range tests below;
    // as unsigned it is 130 and goes through the code page table.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      cp437::append_utf8(out, cp437::to_unicode(u));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void open(const std::string& file, const std::string& program) {
  state().file = file;
  state().record.program = program;
}

bool recording() { return !state().file.empty(); }

void set_line_source(std::function<unsigned long()> source) {
  state().line_source = std::move(source);
}

// Works even when no result file is named. The message and line are fixed here, so whatever they
// draw on must be recorded before this call.
void end(Ending how, const std::string& message) {
  Record& r = state().record;
  if (r.ended) return;
  r.ended = true;
  r.ending = how;
  r.message = message;
  // Only an error carries the byte count: with 1024 missing, the message gains a second line "The
  // disk was full: 1024 bytes were missing."
  if (how == Ending::kError && r.missing != 0) {
    if (!r.message.empty()) r.message += '\n';
    r.message += "The disk was full: " + std::to_string(r.missing) + " bytes were missing.";
  }
  // An empty std::function throws when called, hence the test; 0 appears as null in the document.
  r.line = state().line_source ? state().line_source() : 0;
}

// An ending such as an error or a break stays, and the result then only tells whether it happens
// to be the same as `how`. If nothing was noted yet, this acts like end().
bool end_late(Ending how, const std::string& message) {
  Record& r = state().record;
  if (r.ended && r.ending != Ending::kFinished && r.ending != Ending::kExit) return r.ending == how;
  const bool ended = r.ended;
  // end() ignores a record already marked as ended, so the mark is lifted for the call, which sets
  // it again.
  r.ended = false;
  end(how, message);
  // The script had already ended, so the line just asked for has nothing to do with this failure.
  if (ended) r.line = 0;
  return true;
}

void file_written(FileWritten file) {
  if (!recording()) return;
  auto& files = state().record.written;
  // The old entry goes and the new one is appended, so a path appears once, at the place of its
  // latest write. Paths are compared exactly, letter case included.
  std::erase_if(files, [&](const FileWritten& f) { return f.path == file.path; });
  files.push_back(std::move(file));
}

void file_removed(const std::string& path) {
  if (!recording()) return;
  std::erase_if(state().record.written, [&](const FileWritten& f) { return f.path == path; });
}

void directory_made(const std::string& path) {
  if (!recording()) return;
  auto& dirs = state().record.directories;
  if (std::find(dirs.begin(), dirs.end(), path) == dirs.end()) dirs.push_back(path);
}

void directory_removed(const std::string& path) {
  if (recording()) std::erase(state().record.directories, path);
}

void file_kept(FileKept file) {
  if (recording()) state().record.kept.push_back(std::move(file));
}

void disk_full(const std::string& path, std::uint64_t missing) {
  // After the ending its message is already composed, so a later shortage is left out. With
  // several shortages before it, the last count is the one reported.
  if (!recording() || state().record.ended) return;
  state().record.kept.push_back({path, "disk-full"});
  state().record.missing = missing;
}

void system_file(SystemFile file) {
  if (!recording()) return;
  // The size and CRC come from the entry file_written() made for the same path, so that hook must
  // come first; without a match the caller's own values stay.
  for (const FileWritten& w : state().record.written) {
    if (w.path == file.path) {
      file.size = w.size;
      file.crc = w.crc;
    }
  }
  state().record.system_files.push_back(std::move(file));
}

void file_uninstalled(const std::string& path) {
  if (recording()) state().record.removed.push_back(path);
}

void directory_uninstalled(const std::string& path) {
  if (recording()) state().record.directories_removed.push_back(path);
}

void disk_asked(const std::string& kind, char drive, const std::string& label) {
  if (recording()) disk_entry(kind, drive, label).asked = true;
}

void disk_inserted(const std::string& kind, char drive, const std::string& label) {
  if (recording()) disk_entry(kind, drive, label).inserted = true;
}

void answer(Answer given) {
  if (recording()) state().record.answers.push_back(std::move(given));
}

const Record& record() { return state().record; }

std::string ending_name(Ending how) { return kEndingNames[static_cast<int>(how)]; }

// Also forgets the file name and the line source, so recording is off until open() is called
// again.
void reset() { state() = State{}; }

std::string json(const Record& r, int exit_code) {
  std::string out = "{\n";
  out += "  \"program\": " + json_string(r.program) + ",\n";
  out += "  \"format\": " + std::to_string(kFormat) + ",\n";
  out += "  \"ending\": " + json_string(ending_name(r.ending)) + ",\n";
  // For the other endings the message is written as null, even if the record holds one.
  const bool told =
      r.ending == Ending::kError || r.ending == Ending::kExecute || r.ending == Ending::kSignal;
  out += "  \"message\": " + (told ? json_string(r.message) : "null") + ",\n";
  out += "  \"line\": " + (r.line != 0 ? std::to_string(r.line) : "null") + ",\n";
  // The program handed over to ends the process with its own code.
  const bool handed_over = r.ending == Ending::kExecute;
  out += "  \"exit_code\": " + (handed_over ? "null" : std::to_string(exit_code)) + ",\n";
  out += "  \"files_written\": " + list(r.written, written) + ",\n";
  out += "  \"files_kept\": " + list(r.kept, kept) + ",\n";
  out += "  \"directories_made\": " + list(r.directories, directory_json) + ",\n";
  out += "  \"system_files\": " + list(r.system_files, system_file_json) + ",\n";
  out += "  \"files_removed\": " + list(r.removed, directory_json) + ",\n";
  out += "  \"directories_removed\": " + list(r.directories_removed, directory_json) + ",\n";
  out += "  \"disks\": " + list(r.disks, disk) + ",\n";
  out += "  \"answers\": " + list(r.answers, answer_json) + "\n";
  return out + "}\n";
}

namespace {

// A single write may take only part of the text, so the loop goes on from what was accepted. An
// interrupted call is repeated; a return of 0 counts as failure, which keeps the loop from
// spinning.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A FIFO, a terminal, /dev/null or /dev/stdout: written where it is, never
// replaced.
bool write_in_place(const std::string& file, const std::string& text) {
  // Without O_CREAT nothing new is made if the target has vanished, and O_NOCTTY keeps a terminal
  // from becoming the process's controlling one.
  const int fd = ::open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write_all(fd, text);
  // close() stands first so that it runs even after a failed write; its own error also makes the
  // result false.
  ok = ::close(fd) == 0 && ok;
  return ok;
}

// A regular file (the target of a link to one): the document goes to a
// temporary file beside it, renamed over it when whole.
bool replace_whole(const std::string& file, const std::string& text) {
  // The temporary file shares the target's folder because rename() cannot cross file systems.
  std::string temp = file + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = write_all(fd, text);
  // umask() can be read only by setting it, so it is put back at once. mkstemp() makes the file
  // private to its owner; with a mask of 022 it becomes 0644, as an ordinarily created file would
  // be.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ok = ::fchmod(fd, 0666 & ~mask) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

bool write(int exit_code) {
  if (!recording()) return true;
  const std::string& file = state().file;
  const std::string text = json(state().record, exit_code);
  struct stat st {};
  bool ok = false;
  // stat() follows links, so a link to a device is written in place too. A name with nothing
  // behind it fails here and is created by the other branch.
  if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    ok = write_in_place(file, text);
  } else {
    std::error_code ec;
    // Resolving links first makes the rename replace the file a link points to and leave the link
    // itself alone. If that fails, the name is used as given.
    const auto target = std::filesystem::weakly_canonical(file, ec);
    ok = replace_whole(ec ? file : target.string(), text);
  }
  if (!ok) {
    std::fprintf(stderr, "--result %s: cannot be written (%s)\n", file.c_str(),
                 std::strerror(errno));
  }
  return ok;
}

bool write_handover(const std::string& program) {
  if (!recording()) return true;
  Record& r = state().record;
  // Copied before the changes and put back after writing, so the record keeps its earlier ending,
  // and `ended` is never set here: a later end() still counts.
  const Record noted = r;
  r.ending = Ending::kExecute;
  r.message = program;
  r.line = state().line_source ? state().line_source() : 0;
  // The 0 never reaches the document, since json() writes a null exit code for this ending.
  const bool ok = write(0);
  r = noted;
  return ok;
}

}  // namespace result

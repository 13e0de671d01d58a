#include "platform/runtime.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>

#include "platform/build_info.h"
#include "platform/console.h"
#include "platform/command.h"
#include "platform/dos.h"
#include "platform/dryrun.h"
#include "platform/frontend.h"
#include "platform/host_options.h"
#include "platform/result.h"
#include "platform/uninstall.h"

extern char** environ;

namespace rt {
namespace {

namespace fs = std::filesystem;

// Both the size of one read from DOS and the fill level at which putc writes out.
constexpr std::size_t kBufferSize = 4096;
// The DOS end-of-file mark. It counts in text mode only, since in binary data 1Ah is an ordinary
// byte.
constexpr std::uint8_t kCtrlZ = 0x1A;

struct RuntimeState {
  std::vector<std::function<void()>> exit_list;
  std::unique_ptr<Stream> out, err;
};

// Built at the first call, so static initialisers elsewhere may already use atexit, out or err.
RuntimeState& state() {
  static RuntimeState s;
  return s;
}

using dos::upper;

}  // namespace

// --- Streams -------------------------------------------------------------------

Stream::Stream(Key, int handle, bool text, bool append, bool readable, bool writable)
    : handle_(handle), text_(text), append_(append), readable_(readable), writable_(writable) {}

Stream::~Stream() { close(); }

// The first letter picks the DOS call, and a '+' anywhere adds the other direction. Text is the
// default; only a 'b' turns it off. Null stands for an empty or unknown mode as well as for a DOS
// failure.
std::unique_ptr<Stream> Stream::open(std::string_view path, std::string_view mode) {
  if (mode.empty()) return nullptr;
  const bool plus = mode.find('+') != std::string_view::npos;
  const bool text = mode.find('b') == std::string_view::npos;
  dos::Result<int> h{-1, dos::kInvalidFunction};
  switch (mode[0]) {
    case 'r':
      h = dos::open(path, plus ? dos::kOpenReadWrite : dos::kOpenRead);
      break;
    case 'w':
      h = dos::create(path);
      break;
    case 'a':
      h = dos::open(path, plus ? dos::kOpenReadWrite : dos::kOpenWrite);
      // Only a missing file is created. After another error create must not run, as it would empty
      // a file that exists.
      if (!h.ok() && h.error == dos::kFileNotFound) h = dos::create(path);
      break;
    default:
      return nullptr;
  }
  if (!h.ok()) return nullptr;
  const bool readable = mode[0] == 'r' || plus;
  const bool writable = mode[0] != 'r' || plus;
  return std::make_unique<Stream>(Key{}, h.value, text, mode[0] == 'a', readable, writable);
}

// The mode only sets this object's flags; the handle is neither checked nor moved. The stream
// takes it over: closing the stream also closes a handle above 4.
std::unique_ptr<Stream> Stream::attach(int handle, std::string_view mode) {
  if (mode.empty()) return nullptr;
  const bool plus = mode.find('+') != std::string_view::npos;
  const bool text = mode.find('b') == std::string_view::npos;
  return std::make_unique<Stream>(Key{}, handle, text, mode[0] == 'a', mode[0] == 'r' || plus,
                                  mode[0] != 'r' || plus);
}

// Overwrites in_ from its start, so call it only when the buffered bytes are used up. After a
// Ctrl-Z it refuses until seek clears ctrl_z_. False means there is no byte to give; error_ is set
// if a failed read was the cause.
bool Stream::fill() {
  if (ctrl_z_ || handle_ < 0) return false;
  in_.resize(kBufferSize);
  auto r = dos::read(handle_, in_);
  in_.resize(r.ok() ? r.value : 0);
  in_pos_ = 0;
  if (!r.ok()) error_ = true;
  return !in_.empty();
}

int Stream::getc() {
  if (!readable_) return kEof;
  // Pushed-back characters come first, the last one pushed leading, and skip the CR and Ctrl-Z
  // handling below.
  if (!pushed_.empty()) {
    const int c = pushed_.back();
    pushed_.pop_back();
    return c;
  }
  // Pending output belongs before the current DOS position, so it must be written before a read
  // moves that position.
  if (!out_.empty()) flush_out();
  for (;;) {
    // eof_ is set here but not tested on entry, so a later call asks DOS again and can see data
    // added since.
    if (in_pos_ >= in_.size() && !fill()) {
      eof_ = true;
      return kEof;
    }
    int c = in_[in_pos_++];
    if (!text_) return c;
    if (c == kCtrlZ) {
      ctrl_z_ = true;
      eof_ = true;
      return kEof;
    }
    if (c == '\r') {
      // The CR may be the last byte in the buffer, and the byte after it is known only after a
      // refill. The CR itself is held in c, so overwriting in_ loses nothing; at the end of the
      // input it is returned as it is.
      if (in_pos_ >= in_.size() && !fill()) return c;
      // Going round again drops the CR and delivers the LF: A CR LF B reads as A LF B, while A CR
      // B keeps its CR.
      if (in_[in_pos_] == '\n') continue;
    }
    return c;
  }
}

// Clears eof_ but not ctrl_z_: once the pushed character is read again, a stream that ended at
// Ctrl-Z ends again.
int Stream::ungetc(int c) {
  if (c == kEof) return kEof;
  pushed_.push_back(c & 0xFF);
  eof_ = false;
  return c & 0xFF;
}

bool Stream::gets(std::string& line, std::size_t max) {
  line.clear();
  // The + 1 keeps the place fgets needs for its terminator: max 5 gives at most 4 characters, and
  // max 0 or 1 reads nothing and returns false.
  while (line.size() + 1 < max) {
    const int c = getc();
    if (c == kEof) break;
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

int Stream::putc(int c) {
  if (!writable_ || handle_ < 0) return kEof;
  // Read-ahead has moved the DOS position past what the caller has consumed. A relative seek of 0
  // steps back and drops the read buffer, so the write lands where the caller expects it.
  if (in_pos_ < in_.size() || !pushed_.empty()) seek(0, 1);
  if (text_ && c == '\n') out_.push_back('\r');
  out_.push_back(static_cast<std::uint8_t>(c));
  const bool device = dos::is_device(handle_);
  // The test is >= because a text LF adds two bytes at once: 4095 buffered bytes become 4097. A
  // device is also flushed at each LF so that finished lines show at once.
  if (out_.size() >= kBufferSize || (device && c == '\n')) {
    if (flush_out() != 0) return kEof;
  }
  return c & 0xFF;
}

int Stream::puts(std::string_view text) {
  for (char c : text) {
    if (putc(static_cast<unsigned char>(c)) == kEof) return kEof;
  }
  // Lets a prompt without a newline appear on a device; putc alone would hold it back.
  if (dos::is_device(handle_)) flush_out();
  return 0;
}

// Formats twice: the first pass only measures, the second fills the buffer. Each pass uses up a
// va_list, hence the copy. For "%d" with 42, n is 2, the buffer is 3 bytes, and the terminator is
// removed before puts. The result is n, without the CRs that text mode adds.
int Stream::vprintf(const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return -1;
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return puts(text) == kEof ? -1 : n;
}

int Stream::printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int n = vprintf(format, args);
  va_end(args);
  return n;
}

// Goes through getc, so text translation applies and a text stream can give fewer bytes than the
// file holds. A short count means end of input, an error or a stream not open for reading.
std::size_t Stream::read(std::span<std::uint8_t> buf) {
  std::size_t n = 0;
  while (n < buf.size()) {
    const int c = getc();
    if (c == kEof) break;
    buf[n++] = static_cast<std::uint8_t>(c);
  }
  return n;
}

// Counts the caller's bytes, not the CRs added in text mode. A counted byte may still be waiting
// in out_.
std::size_t Stream::write(std::span<const std::uint8_t> buf) {
  std::size_t n = 0;
  for (auto b : buf) {
    if (putc(b) == kEof) break;
    ++n;
  }
  if (dos::is_device(handle_)) flush_out();
  return n;
}

int Stream::flush_out() {
  if (out_.empty()) return 0;
  // Append mode moves to the end before each write, whatever seek or read did in between.
  if (append_) dos::seek(handle_, 0, 2);
  auto r = dos::write(handle_, out_);
  const bool ok = r.ok() && r.value == out_.size();
  // Cleared even after a failed or short write, as on a full disk, so a later flush or close does
  // not write the same bytes again. The loss stays visible in error_, which nothing resets.
  out_.clear();
  if (!ok) error_ = true;
  return ok ? 0 : kEof;
}

int Stream::flush() { return flush_out(); }

int Stream::seek(std::int32_t offset, int whence) {
  if (flush_out() != 0) return -1;
  // A relative offset counts from the caller's position, not from that of DOS. With 4096 bytes
  // read and 10 consumed, 4086 are unread, so seek(0, 1) asks DOS for -4086 and lands on 10. This
  // must be worked out before the buffers are cleared.
  if (whence == 1) offset -= static_cast<std::int32_t>(in_.size() - in_pos_ + pushed_.size());
  in_.clear();
  in_pos_ = 0;
  pushed_.clear();
  eof_ = false;
  ctrl_z_ = false;
  return dos::seek(handle_, offset, whence).ok() ? 0 : -1;
}

// Corrects the DOS position without flushing: pending output adds to it, unread and pushed-back
// bytes take away. In the case of 4096 bytes read and 10 consumed it gives 4096 + 0 - 4086 = 10.
std::int32_t Stream::tell() {
  auto r = dos::seek(handle_, 0, 1);
  if (!r.ok()) return -1;
  return static_cast<std::int32_t>(r.value) + static_cast<std::int32_t>(out_.size()) -
         static_cast<std::int32_t>(in_.size() - in_pos_ + pushed_.size());
}

int Stream::close() {
  if (handle_ < 0) return 0;
  int result = flush_out();
  // Handles 0 to 4 are the standard DOS handles; they are flushed but left open for others.
  // Setting handle_ to -1 then makes a second close, such as the destructor's, do nothing.
  if (handle_ > 4 && dos::close(handle_) != 0) result = -1;
  handle_ = -1;
  return result == 0 ? 0 : -1;
}

// kORdWr wins over kOWrOnly, and neither means reading. Creation flags act by whether the file
// exists: kOCreat alone opens an existing file unchanged, and kOTrunc empties it only when access
// allows writing. The permission matters only for a file that is made here.
int open(std::string_view path, int flags, int permission) {
  const int access = flags & kORdWr     ? dos::kOpenReadWrite
                     : flags & kOWrOnly ? dos::kOpenWrite
                                        : dos::kOpenRead;
  const bool exists = dos::get_attr(path).ok();
  dos::Result<int> h;
  if (exists && (flags & kOCreat) && (flags & kOExcl)) {
    h = dos::create_new(path);  // fails: the file is there
  } else if (!exists && (flags & kOCreat)) {
    h = dos::create(path, (permission & kSIWrite) ? 0 : dos::kReadOnly);
  } else if (exists && (flags & kOTrunc) && access != dos::kOpenRead) {
    h = dos::create(path);
  } else {
    h = dos::open(path, access);
  }
  if (!h.ok()) return -1;
  // Moves to the end once, at opening; a Stream in append mode does it before each write.
  if (flags & kOAppend) dos::seek(h.value, 0, 2);
  return h.value;
}

std::uint32_t farcoreleft() {
  // What DOS leaves above this program's block, less the program itself.
  const auto& p = vm::machine().profile;
  constexpr std::uint32_t kProgramBytes = 160 * 1024;
  const std::uint32_t top = p.conventional_kb * 1024u;
  // A segment is 16 bytes. With 640 KB and a PSP at segment 1000h, top is 655360 and used is 65536
  // + 163840 = 229376, which leaves 425984. A program larger than the memory gives 0 instead of
  // wrapping round.
  const std::uint32_t used = p.psp_segment * 16u + kProgramBytes;
  return top > used ? top - used : 0;
}

// Attached at first use, in text mode, so an LF goes out as CR LF. The reference stays valid
// because the stream is not replaced afterwards.
Stream& out() {
  auto& s = state().out;
  if (!s) s = Stream::attach(1, "w");
  return *s;
}

Stream& err() {
  auto& s = state().err;
  if (!s) s = Stream::attach(2, "w");
  return *s;
}

// --- Exit ----------------------------------------------------------------------

void exit(int code) { throw ExitRequest{code}; }

void atexit(std::function<void()> fn) { state().exit_list.push_back(std::move(fn)); }

void run_exit_list() {
  auto& list = state().exit_list;
  while (!list.empty()) {
    // Taken off the list before it runs, so it cannot run twice, even if it calls exit. A function
    // it registers goes to the back and runs next.
    auto fn = std::move(list.back());
    list.pop_back();
    try {
      fn();
    } catch (const ExitRequest&) {
      // An exit from inside the exit list ends nothing more: the rest runs.
    }
  }
}

// --- Environment -----------------------------------------------------------------

std::optional<std::string> getenv(std::string_view name) {
  // The '=' is part of the key, so PATH does not match an entry PATHEXT=. Names compare without
  // regard to case.
  const std::string key = upper(name) + "=";
  for (const auto& e : vm::machine().environment) {
    if (upper(e.substr(0, key.size())) == key) return e.substr(key.size());
  }
  return std::nullopt;
}

int putenv(std::string_view entry) {
  const auto eq = entry.find('=');
  if (eq == std::string_view::npos || eq == 0) return -1;
  // A dry run notes it too; the environment is the run's own memory, so
  // the script reads back what it set, as the real run would.
  if (dryrun::active()) dryrun::note("setenv", entry);
  const std::string key = upper(entry.substr(0, eq + 1));
  auto& env = vm::machine().environment;
  // Old entries go first, so a name occurs once whatever its case. "NAME=" stops after this step,
  // which is how it removes. The value starts after the first '=', so "A=B=C" sets A to B=C.
  std::erase_if(env, [&](const std::string& e) { return upper(e.substr(0, key.size())) == key; });
  if (eq + 1 < entry.size()) env.emplace_back(entry);
  return 0;
}

// --- Hard errors -----------------------------------------------------------------

void harderr(HardHandler handler) {
  // An empty handler takes the hook away; wrapped in the lambda below it would throw when called.
  if (!handler) {
    vm::machine().hard_error = nullptr;
    return;
  }
  vm::machine().hard_error = [handler](const vm::CriticalError& e) {
    return handler(e.code, e.ax, e.bp, e.si);
  };
}

vm::HardAction hardretn(int value) { return {vm::HardAction::kReturn, value}; }

// A number outside 0 to 2 counts as fail, so DOS call failure is the answer to an unknown action.
vm::HardAction hardresume(int action) {
  switch (action) {
    case 0:
      return {vm::HardAction::kIgnore, 0};
    case 1:
      return {vm::HardAction::kRetry, 0};
    case 2:
      return {vm::HardAction::kAbort, 0};
    default:
      return {vm::HardAction::kFail, 0};
  }
}

// --- Running programs -----------------------------------------------------------------

namespace {

struct OwnProgram {
  const char* dos_name;
  const char* host_name;
  std::string_view installed_in;  // below the installation prefix
};
constexpr std::array<OwnProgram, 4> kOwnPrograms = {{
    {"INSTALL", "diskset-install", build_info::kBinDir},
    {"CARDSET", "cardset", build_info::kToolDir},
    {"WINPROBE", "winprobe", build_info::kToolDir},
    {"TREEDEL", "treedel", build_info::kToolDir},
}};

// The installation prefix when the running program sits in one of the
// installed folders (PREFIX/bin, PREFIX/libexec/diskset); none in a build
// tree, where every program is in one folder.
std::optional<fs::path> installed_prefix(const fs::path& own) {
  for (const std::string_view dir : {build_info::kToolDir, build_info::kBinDir}) {
    fs::path prefix = own.lexically_normal();
    if (!prefix.has_filename()) prefix = prefix.parent_path();  // a trailing slash
    const fs::path below(dir);
    const std::vector<fs::path> parts(below.begin(), below.end());
    bool matches = !parts.empty();
    // Compares from the last folder backwards, stripping one level each time. For libexec/diskset,
    // /usr/libexec/diskset matches diskset, then libexec, and leaves /usr. One mismatch ends the
    // try for this folder.
    for (auto part = parts.rbegin(); matches && part != parts.rend(); ++part) {
      matches = prefix.filename() == *part;
      prefix = prefix.parent_path();
    }
    if (matches) return prefix;
  }
  return std::nullopt;
}

// Where one of this system's programs is looked for: beside the running
// program (a build tree, or a program the user put there), then in its
// installed folder when the running program is installed.
std::vector<fs::path> own_program_folders(const OwnProgram& program) {
  const fs::path& own = vm::machine().host_bin_dir;
  std::vector<fs::path> folders{own};
  if (const auto prefix = installed_prefix(own)) folders.push_back(*prefix / program.installed_in);
  return folders;
}

std::optional<ProgramLocation> own_program(const std::string& name);

// A file DOS finds: a host program only where the user allows them; a
// file of one of our own programs' names stands for that program.
std::optional<ProgramLocation> try_file(const std::string& dos_path) {
  auto attr = dos::get_attr(dos_path);
  if (!attr.ok() || (attr.value & dos::kDirectory)) return std::nullopt;
  auto host = dos::host_path(dos_path);
  if (!host.ok()) return std::nullopt;
  if (vm::machine().allow_host_programs && ::access(host.value.c_str(), X_OK) == 0) {
    return ProgramLocation{ProgramLocation::kHostFile, host.value, dos_path};
  }
  auto own = own_program(dos_path);
  if (own) own->dos_path = dos_path;
  return own;
}

std::optional<ProgramLocation> try_dir(const std::string& dir, const std::string& name) {
  std::string prefix = dir;
  // No backslash is added after a bare drive: "C:" plus FOO stays C:FOO, relative to that drive's
  // current directory. An empty dir leaves the name as given.
  if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != ':') prefix += '\\';
  const std::string full = upper(prefix + name);
  const auto cut = full.find_last_of("\\:/");
  // The dot is looked for only after the last separator, so C:\V1.0\SETUP has no extension and all
  // three are tried.
  if (full.find('.', cut == std::string::npos ? 0 : cut) != std::string::npos)
    return try_file(full);
  for (const char* ext : {".COM", ".EXE", ".BAT"}) {
    if (auto found = try_file(full + ext)) return found;
  }
  return std::nullopt;
}

// Drops any folder and the extension, then compares the base name: C:\TOOLS\TREEDEL.EXE finds
// TREEDEL, while TREEDEL.BAT is turned down because only no extension, .EXE or .COM is accepted.
std::optional<ProgramLocation> own_program(const std::string& name) {
  std::string base = upper(name);
  const auto cut = base.find_last_of("\\:/");
  if (cut != std::string::npos) base = base.substr(cut + 1);
  const auto dot = base.find('.');
  const std::string ext = dot == std::string::npos ? "" : base.substr(dot);
  base = base.substr(0, dot);
  if (!ext.empty() && ext != ".EXE" && ext != ".COM") return std::nullopt;
  for (const auto& program : kOwnPrograms) {
    if (base != program.dos_name) continue;
    for (const fs::path& folder : own_program_folders(program)) {
      const fs::path p = folder / program.host_name;
      if (::access(p.c_str(), X_OK) == 0) {
        return ProgramLocation{ProgramLocation::kOwnProgram, p.string(), ""};
      }
    }
  }
  return std::nullopt;
}

std::string default_program_path(const char* program) {
  return std::string(vm::drive_letter('A') ? "A:\\" : "C:\\") + program;
}

// Host folder of the current DOS directory, for the child's working folder.
std::string host_cwd() {
  auto r = dos::host_path(".");
  return r.ok() ? r.value : fs::current_path().string();
}

// The state handed to a child that this program waits for; removed after.
struct TempState {
  std::string path;
  TempState() {
    char name[] = "/tmp/diskset-state-XXXXXX";
    // mkstemp fills in the name and creates the file, which reserves it. The descriptor is closed
    // because save_state works by path.
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    path = name;
    vm::save_state(path);
  }
  ~TempState() { ::unlink(path.c_str()); }
  TempState(const TempState&) = delete;
  TempState& operator=(const TempState&) = delete;
};

// ptrs point into storage and end with the null that exec and spawn require. Keep the object in
// place and leave storage alone while they are in use: a copy would still point at the first
// object's strings.
struct CArgs {
  std::vector<std::string> storage;
  std::vector<char*> ptrs;
  explicit CArgs(std::vector<std::string> v) : storage(std::move(v)) {
    for (auto& s : storage) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
};

// A DOS program receives its arguments as one command tail and splits it
// itself, as its C runtime does: blanks and tabs separate words, double
// quotes group them (and are dropped).
std::vector<std::string> tail_words(std::string_view tail) {
  std::vector<std::string> words;
  std::string w;
  bool quoted = false, in_word = false;
  for (char c : tail) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(std::move(w));
      w.clear();
      in_word = false;
    } else {
      w.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(w));
  return words;
}

// The host argument vector of a DOS program: args[0] is its name, the rest
// make up the command tail.
std::vector<std::string> host_argv(const ProgramLocation& loc,
                                   const std::vector<std::string>& args) {
  std::string tail;
  for (std::size_t i = 1; i < args.size(); ++i) tail += (i > 1 ? " " : "") + args[i];
  std::vector<std::string> argv = {loc.host_path};
  for (auto& w : tail_words(tail)) argv.push_back(std::move(w));
  return argv;
}

// How deep in programs run by programs this one is: 0 for one the user
// started.
int nesting() {
  const char* depth = std::getenv(kNestingVariable);
  return depth == nullptr ? 0 : std::atoi(depth);
}

// What a child's host environment holds. Our own programs get the machine
// (the DOS environment travels in the state) and only the host variables a
// program needs, so that nothing a script sets reaches the host loader.
// A host program the user allowed gets the DOS environment too.
// `depth` is the child's nesting: one more than this program's for a child
// it waits for, its own for a program that takes its place.
std::vector<std::string> environment_for(const ProgramLocation& loc, const std::string& state_file,
                                         int depth) {
  std::vector<std::string> env;
  if (loc.kind == ProgramLocation::kOwnProgram) {
    env = host_environment();
    env.push_back(std::string(vm::kStateVariable) + "=" + state_file);
  } else {
    env = child_environment(state_file);
  }
  env.push_back(std::string(kNestingVariable) + "=" + std::to_string(depth));
  if (!loc.dos_path.empty()) env.push_back("DISKSET_PROGRAM=" + loc.dos_path);
  if (vm::machine().allow_host_programs) env.push_back(std::string(vm::kAllowHostVariable) + "=1");
  return env;
}

// With --timeout a child runs in a process group of its own, so that it can
// be ended with everything it started. In a terminal the group is given
// the terminal while it runs, and this program takes it back after.
class ChildGroup {
 public:
  explicit ChildGroup(pid_t pid) : pid_(pid) {
    terminal_ = ::isatty(0) && ::tcgetpgrp(0) == ::getpgrp();
    if (terminal_ && ::tcsetpgrp(0, pid_) == 0) {
      ::kill(-pid_, SIGCONT);  // in case it met the terminal before it was its own
    }
  }
  ~ChildGroup() {
    if (!terminal_) return;
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &old);
    ::tcsetpgrp(0, ::getpgrp());
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

 private:
  pid_t pid_;
  bool terminal_ = false;
};

bool timed() { return vm::machine().front_end.timeout_seconds > 0; }

// Waits for a child. With --timeout the wait looks at the clock now and
// then; when the time is up the child's group is killed. Gives the wait
// status, and whether the time ran out.
int wait_child(pid_t pid, bool& time_up) {
  int status = 0;
  time_up = false;
  // When the run is ending on a signal, the child (its group, under a
  // timeout) is told the same once and waited for.
  bool passed_on = false;
  const auto pass_on = [&] {
    if (ending_signal() != 0 && !passed_on) {
      passed_on = ::kill(timed() ? -pid : pid, ending_signal()) == 0;
    }
  };
  if (!timed()) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) pass_on();
    return status;
  }
  constexpr useconds_t kPollMicros = 20000;
  ChildGroup group(pid);
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return status;
    pass_on();
    if (vm::frontend::time_is_up()) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      time_up = true;
      return status;
    }
    ::usleep(kPollMicros);
  }
}

// Starts a host process and waits for it: its exit code, or nothing when
// it could not be started. A run whose --timeout is up while it waits ends.
std::optional<int> run_host(const ProgramLocation& loc, const std::vector<std::string>& argv) {
  if (nesting() >= kMaxNesting) return std::nullopt;
  out().flush();
  err().flush();
  TempState st;
  CArgs cargv(argv), cenv(environment_for(loc, st.path, nesting() + 1));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string cwd = host_cwd();
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (timed()) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  vm::before_host_child();
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, loc.host_path.c_str(), &actions, &attr, cargv.ptrs.data(),
                               cenv.ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  bool time_up = false;
  const int status = rc == 0 ? wait_child(pid, time_up) : 0;
  vm::after_host_child();
  if (time_up) vm::frontend::check_time();
  end_if_signalled();
  if (rc != 0) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_and_wait(const ProgramLocation& loc, const std::vector<std::string>& args) {
  return run_host(loc, host_argv(loc, args)).value_or(-1);
}

}  // namespace

std::optional<ProgramLocation> find_program(std::string_view name, bool search_path) {
  if (name.empty()) return std::nullopt;
  const std::string n(name);
  const bool has_path = n.find_first_of(":\\/") != std::string::npos;
  // An empty folder means the name as written, which covers both the current directory and a name
  // with its own path.
  if (auto found = try_dir("", n)) return found;
  if (!has_path && search_path) {
    std::string path = getenv("PATH").value_or("");
    std::size_t start = 0;
    while (start <= path.size()) {
      auto end = path.find(';', start);
      if (end == std::string::npos) end = path.size();
      // Empty entries are skipped, since they would search the current directory again:
      // "C:\DOS;;A:\" tries two folders.
      if (end > start) {
        if (auto found = try_dir(path.substr(start, end - start), n)) return found;
      }
      start = end + 1;
    }
  }
  // Comes last, so a program found on the DOS side wins over one of our own with the same name.
  // This also applies to names with a path.
  return own_program(n);
}

std::vector<std::string> host_environment() {
  static const char* kHostNames[] = {
      "PATH",   "HOME", "TERM",        "LANG",         "LC_ALL",        "LC_CTYPE",
      "TMPDIR", "USER", "DISKSET_BIN", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
  std::vector<std::string> env;
  for (const char* name : kHostNames) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  return env;
}

std::vector<std::string> child_environment(const std::string& state_file) {
  // Host variables a host program needs to start; they win over DOS
  // variables of the same name (the DOS PATH travels in the state file).
  const std::vector<std::string> host = host_environment();
  std::vector<std::string> env;
  auto is_host = [&](const std::string& entry) {
    const std::string key = entry.substr(0, entry.find('=') + 1);
    return std::any_of(host.begin(), host.end(),
                       [&](const std::string& h) { return h.rfind(key, 0) == 0; }) ||
           key.rfind("DISKSET_", 0) == 0;
  };
  for (const auto& e : vm::machine().environment) {
    if (!is_host(e)) env.push_back(e);
  }
  env.insert(env.end(), host.begin(), host.end());
  if (!state_file.empty()) env.push_back(std::string(vm::kStateVariable) + "=" + state_file);
  return env;
}

namespace {

// Under a dry run a program is not started: it is noted, and its exit code
// is that of success.
int dry_run_program(std::string_view program, const std::vector<std::string>& args) {
  std::string tail;
  // args[0] is the program's name and is noted separately: {"X", "A", "B"} gives the tail "A B".
  for (std::size_t i = 1; i < args.size(); ++i) tail += (i > 1 ? " " : "") + args[i];
  dryrun::note("run", program, tail);
  return 0;
}

}  // namespace

int spawnvp(int mode, std::string_view program, const std::vector<std::string>& args) {
  (void)mode;
  // Decided before the lookup, so a dry run reports success even for a program that does not
  // exist.
  if (dryrun::active()) return dry_run_program(program, args);
  auto loc = find_program(program, true);
  return loc ? run_and_wait(*loc, args) : -1;
}

int spawnl(int mode, std::string_view path, const std::vector<std::string>& args) {
  (void)mode;
  if (dryrun::active()) return dry_run_program(path, args);
  auto loc = find_program(path, false);
  return loc ? run_and_wait(*loc, args) : -1;
}

int execvp(std::string_view program, const std::vector<std::string>& args) {
  if (dryrun::active()) {
    // The program would take the installer's place: the run ends here.
    dry_run_program(program, args);
    exit(0);
  }
  auto loc = find_program(program, true);
  if (!loc) return -1;
  std::string named(program);
  for (std::size_t i = 1; i < args.size(); ++i) named += " " + args[i];
  // The program takes the installer's place: the run's result and its last
  // screen are written before it starts.
  result::write_handover(named);
  vm::write_last_screen(result::ending_name(result::Ending::kExecute));
  // A run with --timeout keeps watching the program that takes its place:
  // it runs as a child, and its exit code ends this run.
  if (timed()) {
    if (const auto code = run_host(*loc, host_argv(*loc, args))) {
      result::end(result::Ending::kExecute, named);
      throw ExitRequest{*code};
    }
    return -1;
  }
  out().flush();
  err().flush();
  std::vector<std::string> env = environment_for(*loc, "", nesting());
  std::erase_if(env, [](const std::string& e) {
    return e.rfind(std::string(vm::kStateVariable) + "=", 0) == 0;
  });
  env.push_back(std::string(vm::kStateDataVariable) + "=" + vm::state_text());
  CArgs cargv(host_argv(*loc, args)), cenv(env);
  const std::string cwd = host_cwd();
  vm::before_host_child();
  if (::chdir(cwd.c_str()) == 0)
    ::execve(loc->host_path.c_str(), cargv.ptrs.data(), cenv.ptrs.data());
  vm::after_host_child();
  return -1;
}

int system(std::string_view command) {
  while (!command.empty() && (command.front() == ' ' || command.front() == '\t')) {
    command.remove_prefix(1);
  }
  if (command.empty()) return 0;
  // A dry run starts nothing, not even an internal command.
  if (dryrun::active()) return dry_run_program(command, {});
  if (const auto code = command::run_internal(command)) return *code;
  const std::size_t end = command.find_first_of(" \t");
  const std::string program(command.substr(0, end));
  const std::string tail(end == std::string_view::npos ? "" : command.substr(end + 1));
  const auto loc = find_program(program, true);
  if ((loc || vm::machine().allow_host_programs) && nesting() >= kMaxNesting) {
    err().puts("Program too big to fit in memory\n");
    err().flush();
    return 1;
  }
  if (loc) return run_and_wait(*loc, {program, tail});
  if (vm::machine().allow_host_programs) {
    const ProgramLocation shell{ProgramLocation::kHostFile, "/bin/sh", ""};
    return run_host(shell, {"/bin/sh", "-c", std::string(command)}).value_or(-1);
  }
  err().puts("Bad command or file name\n");
  err().flush();
  return 1;
}

namespace {
constexpr std::uint32_t kRuntimeHandler = 0xF1000000;  // the runtime's own handler
std::array<std::uint32_t, 4> saved_vectors{};
}  // namespace

// Call once, after the machine's memory is set up. A second call would save the runtime's own
// values as the ones to restore. Each vector gets a distinct value, F1000000h plus its index.
void take_vectors() {
  for (std::size_t i = 0; i < std::size(kRuntimeVectors); ++i) {
    saved_vectors[i] = dos::getvect(kRuntimeVectors[i]);
    dos::setvect(kRuntimeVectors[i], kRuntimeHandler + static_cast<std::uint32_t>(i));
  }
}

void restorezero() {
  for (std::size_t i = 0; i < std::size(kRuntimeVectors); ++i) {
    dos::setvect(kRuntimeVectors[i], saved_vectors[i]);
  }
}

namespace {
// The line written after the run ends; empty when no restart was asked for.
std::string& restart_line() {
  static std::string line;
  return line;
}
}  // namespace

void reboot() {
  // The flag is read now, while the machine still holds what the program stored there.
  const bool warm = vm::peekw(0, 0x0472) == 0x1234;
  restart_line() = std::string("The machine was restarted (") + (warm ? "warm" : "cold") +
                   " start); the host is not restarted.\n";
  // Noted before the throw, so that the ending host_main reports later does not replace it.
  result::end(result::Ending::kReboot);
  throw ExitRequest{kRestartExit};
}

// --- Threads ---------------------------------------------------------------------

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::thread quiet_thread(std::function<void()> body) {
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);  // the new thread starts with this mask
  std::thread t(std::move(body));
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return t;
}

// --- Ending signals ------------------------------------------------------------------

namespace {

volatile std::sig_atomic_t g_ending_signal = 0;

std::string signal_name(int sig) { return std::string("SIG") + sigabbrev_np(sig); }

void note_ending_signal(int sig) {
  if (g_ending_signal != 0) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  g_ending_signal = sig;
}

}  // namespace

void catch_ending_signals() {
  struct sigaction action {};
  action.sa_handler = note_ending_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocking wait for a key or a child returns
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &action, nullptr);
}

int ending_signal() { return g_ending_signal; }

void end_if_signalled() {
  // The run is ended once; what runs while it ends (the exit list, a
  // destructor unwinding) goes on to its end.
  static bool ended = false;
  const int sig = g_ending_signal;
  if (sig == 0 || ended || std::uncaught_exceptions() > 0) return;
  ended = true;
  result::end(result::Ending::kSignal, signal_name(sig));
  throw ExitRequest{128 + sig};
}

std::int64_t time() { return static_cast<std::int64_t>(std::time(nullptr)); }

// --- Host entry point ----------------------------------------------------------------

namespace {

// A non-empty DISKSET_BIN wins, then the folder of the running executable, then the current
// folder. child_environment passes DISKSET_BIN on, so children look in the same place.
fs::path own_folder() {
  if (const char* bin = std::getenv("DISKSET_BIN"); bin && *bin) return bin;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// Boots the machine from the host options; gives the DOS command line.
std::vector<std::string> boot_from_options(int argc, char** argv, const ProgramInfo& info) {
  const vm::ProgramHelp help{info.name, info.program, info.usage};
  vm::HostOptions options =
      vm::parse_host_options(std::vector<std::string>(argv + 1, argv + argc), help);
  if (options.help || options.version) {
    const std::string text =
        options.help ? vm::host_options_help(help) : vm::version_line(info.name);
    std::fputs(text.c_str(), stdout);
    throw ExitRequest{0};
  }
  // From here on a refusal is written to the result file too.
  result::open(options.result_file, info.name);
  vm::Profile profile =
      options.machine_file.empty() ? vm::Profile{} : vm::load_profile(options.machine_file);
  for (auto& d : options.drives) vm::set_drive(profile, std::move(d));
  vm::check_media(profile);
  if (!options.port_trace.empty()) profile.port_trace = fs::absolute(options.port_trace).string();
  vm::boot(profile);
  const std::string& log = options.front_end.log_file;
  if (!log.empty() && !vm::open_log(log))
    throw vm::ProfileError{"--log '" + log + "': cannot be written"};
  vm::machine().front_end = options.front_end;
  vm::machine().plan = options.plan;
  vm::machine().check = options.check;
  dryrun::set_active(!options.plan.empty() || options.check);
  vm::machine().allow_host_programs = options.allow_host_programs;
  if (options.allow_host_programs) {
    std::fprintf(stderr,
                 "%s: --allow-host-programs: scripts may run host programs and the host shell\n",
                 info.name);
  }
  vm::machine().uninstall = options.uninstall;
  vm::machine().program_path =
      options.start.empty() ? default_program_path(info.default_program) : upper(options.start);
  return options.dos_args;
}

}  // namespace

int host_main(int argc, char** argv, const ProgramInfo& info,
              const std::function<int(const std::vector<std::string>& args)>& program) {
  int code = 0;
  std::vector<std::string> args;
  try {
    vm::machine().host_bin_dir = own_folder();
    if (vm::load_state_from_environment()) {
      const char* prog = std::getenv("DISKSET_PROGRAM");
      vm::machine().program_path =
          prog && *prog ? prog : default_program_path(info.default_program);
      const char* allow = std::getenv(vm::kAllowHostVariable);
      vm::machine().allow_host_programs = allow != nullptr && std::string_view(allow) == "1";
      for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    } else {
      args = boot_from_options(argc, argv, info);
    }
    vm::machine().args = args;
    take_vectors();
  } catch (const vm::ProfileError& e) {
    std::fprintf(stderr, "%s: %s\n", info.name, e.message.c_str());
    // A run refused before it starts says so in its result file, so that
    // the result of an earlier run is never taken for this one's.
    if (result::recording()) {
      result::end(result::Ending::kError, e.message);
      result::write(2);
    }
    return 2;
  } catch (const ExitRequest& e) {
    return e.code;
  }
  catch_ending_signals();
  try {
    const std::string& undo = vm::machine().uninstall;
    code = undo.empty() ? program(args) : uninstall::run(undo, vm::machine().plan);
  } catch (const ExitRequest& e) {
    code = e.code;
  }
  result::end(result::Ending::kFinished);  // unless the run noted another ending
  vm::write_last_screen(result::ending_name(result::record().ending));
  run_exit_list();
  vm::unload_media();
  out().flush();
  err().flush();
  if (const std::string& report = vm::machine().report; !report.empty()) {
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
  }
  if ((code & 0xFF) == 0 && vm::machine().card_state_lost) code = 1;
  // Changes DOS made that did not reach an image: the run failed.
  if (const auto& failed = vm::machine().write_back_failures; !failed.empty()) {
    if ((code & 0xFF) == 0) code = 1;
    std::string message;
    for (const auto& f : failed) message += (message.empty() ? "" : "; ") + f;
    result::end_late(result::Ending::kError, message);
  }
  // A signal held while the images were written back ends, once they are
  // whole, a run that had completed as a run the signal ended.
  if (const int sig = ending_signal();
      sig != 0 && result::end_late(result::Ending::kSignal, signal_name(sig))) {
    code = 128 + sig;
  }
  if (!restart_line().empty()) std::fputs(restart_line().c_str(), stderr);
  result::write(code & 0xFF);
  return code & 0xFF;
}

}  // namespace rt

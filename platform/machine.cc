/*
 * Holds the one virtual DOS machine of the process and builds it from a profile. boot empties the
 * old drives, maps the new ones, replaces the memory, writes the low-memory tables and then resets
 * or attaches the DOS, port, card and BIOS parts. An image medium is unpacked on demand; when it
 * leaves its drive, changes are written back if the drive allows it, with the ending signals
 * blocked meanwhile. check_media is a separate step that boot does not take. state_text turns the
 * running machine back into a profile that a child process can boot from.
 */
#include "platform/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/bios.h"
#include "platform/card.h"
#include "platform/image.h"
#include "platform/internal.h"
#include "platform/ports.h"

namespace vm {
namespace {

// Where the machine keeps the things DOS programs find through pointers.
constexpr std::uint16_t kBiosData = 0x0040;
constexpr std::uint16_t kListOfLists = 0x0070;  // DOS's list of lists (ES:BX)
constexpr std::uint16_t kListOffset = 0x0026;
constexpr std::uint16_t kFirstMcb = 0x0200;   // first memory control block
constexpr std::uint16_t kEmsDriver = 0x0180;  // EMM device header segment

// Built on the first call, so code that runs during static initialization can already use it.
Machine& the_machine() {
  static Machine m;
  return m;
}

// Writes no terminating zero; the offset wraps at 64 KB and stays in the segment.
void poke_string(std::uint16_t seg, std::uint16_t off, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    pokeb(seg, static_cast<std::uint16_t>(off + i), static_cast<std::uint8_t>(text[i]));
  }
}

void setup_bios_data(const Profile& p) {
  // Port addresses are words: four serial ones at offsets 0 to 7, three printer ones at 8 to 13.
  // Zero marks a port that is not there, and further entries in the profile are ignored.
  for (std::size_t i = 0; i < 4; ++i) {
    pokew(kBiosData, static_cast<std::uint16_t>(i * 2), i < p.com.size() ? p.com[i] : 0);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    pokew(kBiosData, static_cast<std::uint16_t>(8 + i * 2), i < p.lpt.size() ? p.lpt[i] : 0);
  }
  // Equipment word: coprocessor (bit 1), serial ports (bits 9-11),
  // printers (bits 14-15), initial video mode (bits 4-5).
  std::uint16_t equipment = 0x0001;
  if (p.coprocessor) equipment |= 0x0002;
  equipment |= (p.adapter == "mono" ? 3 : 2) << 4;
  // The limits keep the counts inside their bit fields. A colour machine with a coprocessor, two
  // serial ports and one printer gives 0001 + 0002 + 0020 + 0400 + 4000 = 4423h.
  equipment |= static_cast<std::uint16_t>(std::min<std::size_t>(p.com.size(), 4) << 9);
  equipment |= static_cast<std::uint16_t>(std::min<std::size_t>(p.lpt.size(), 3) << 14);
  pokew(kBiosData, 0x10, equipment);
  pokew(kBiosData, 0x13, static_cast<std::uint16_t>(p.conventional_kb));
  // Keyboard flag byte 96h bit 4: an enhanced keyboard is installed.
  pokeb(kBiosData, 0x96, p.enhanced_keyboard ? 0x10 : 0x00);
  pokeb(0xF000, 0xFFFE, p.bios_model);
}

// A memory-control-block chain with one block per resident program, this
// program's own block, and the last block marked 'Z'.
void setup_memory_blocks(const Profile& p) {
  pokew(kListOfLists, kListOffset - 4, 0);
  // Programs that walk the chain read the first block's segment from the word just below the list
  // of lists, here 0070:0024.
  pokew(kListOfLists, kListOffset - 2, kFirstMcb);
  std::uint16_t seg = kFirstMcb;
  constexpr std::uint16_t kBlockParas = 0x40;
  for (const auto& r : p.resident) {
    // A block's header takes one paragraph and its memory starts right after it, so the owner of
    // the block at 0200h is 0201h.
    const std::uint16_t owner = seg + 1;
    pokeb(seg, 0, 'M');
    pokew(seg, 1, owner);
    pokew(seg, 3, kBlockParas);
    std::string name = r.name.substr(0, 8);
    name.resize(8, '\0');
    poke_string(seg, 8, name);
    // Ten hex paragraphs are the 256 bytes of a program's PSP, so the signature's offset counts
    // from the segment after it.
    poke_string(owner + 0x10, r.offset, r.signature);
    // The extra paragraph is the header: from 0200h the next block is at 0200h + 40h + 1 = 0241h.
    // A wrong step here would break the chain for every program that walks it.
    seg = static_cast<std::uint16_t>(seg + kBlockParas + 1);
  }
  // The profile's PSP segment is raised when the resident blocks reach past it, so the program
  // never owns memory below its own block.
  const std::uint16_t psp = std::max<std::uint16_t>(p.psp_segment, seg + 1);
  pokeb(seg, 0, 'Z');
  pokew(seg, 1, psp);
  // The last block runs to the top of conventional memory. With 640 KB and no resident programs
  // that is A000h - 0200h - 1 = 9DFFh paragraphs.
  pokew(seg, 3, static_cast<std::uint16_t>(p.conventional_kb * 64 - seg - 1));
}

void setup_ems(const Profile& p) {
  if (!p.ems) return;
  poke_string(kEmsDriver, 0x0A, "EMMXXXX0");
  // Programs detect EMS by taking the segment of the int 67h vector and comparing the device name
  // at offset 0Ah there, so the vector must point into the header's segment.
  pokew(0, 0x67 * 4, 0x0000);
  pokew(0, 0x67 * 4 + 2, kEmsDriver);
}

Drive make_drive(const DriveSpec& spec) {
  Drive d;
  d.kind = spec.kind;
  d.media = spec.media;
  // An index past the end falls back to the first medium; with no media at all it stays 0 and
  // has_medium() is false.
  d.current = spec.current < spec.media.size() ? spec.current : 0;
  d.read_only = spec.read_only;
  d.write_images = spec.write_images;
  d.total_bytes = spec.total_bytes;
  d.free_bytes = spec.free_bytes;
  d.cwd = spec.cwd;
  return d;
}

}  // namespace

bool Drive::image_medium() const {
  if (!has_medium()) return false;
  // The answer is kept by path, for the last medium only. known_medium_ starts empty and a medium
  // in the drive has a non-empty path, so the first call does ask the host.
  if (media[current] != known_medium_) {
    known_medium_ = media[current];
    known_image_ = image::is_image(known_medium_);
  }
  return known_image_;
}

const std::string& Drive::root() const {
  static const std::string kNone;
  if (!has_medium()) return kNone;
  // The unpacked folder has to be tried first, since the medium itself is still an image file
  // then.
  if (mounted) return mounted->folder();
  return image_medium() ? kNone : media[current];
}

bool load_medium(Drive& d) {
  // True means only that nothing stands in the way: an empty drive and a host folder give it too.
  // After a failed attempt `mounted` stays null, so the next call tries again.
  if (!d.has_medium() || d.mounted || !d.image_medium()) return true;
  std::string error;
  d.mounted = image::Mount::open(d.media[d.current], error);
  d.medium_error = error;
  return d.mounted != nullptr;
}

namespace {

// The signals that end a run from outside. A write-back holds them until
// it is done, so that the image is replaced whole; then they end the run.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

// Says which of the held signals came while the image was written back.
void tell_held_signals(const image::Mount& m) {
  // Works only while the signals are blocked: one that arrived is pending then, and is delivered
  // as soon as the hold is released.
  sigset_t pending;
  if (::sigpending(&pending) != 0) return;
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    if (sigismember(&pending, sig) == 1) {
      std::fprintf(
          stderr,
          "diskset: SIG%s came while '%s' was written back; the write-back was finished first\n",
          sigabbrev_np(sig), m.image().c_str());
    }
  }
}

// Holds the ending signals for as long as it lives; a signal that came
// meanwhile ends the run when the outermost hold goes.
class HeldSignals {
 public:
  // Holds nest: unload_media takes one and unload_medium another inside it. The inner one saves a
  // mask that already blocks the signals and restores just that, so they get through only when the
  // outer one goes.
  HeldSignals() {
    const sigset_t held = ending_signals();
    ::sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_;
};

void write_back(image::Mount& m) {
  const std::string error = m.write_back();
  if (!error.empty()) {
    // Must come before the mount is let go, so that the files named in the message below are still
    // there.
    m.keep();
    std::string lines;
    for (std::size_t at = 0; at < error.size();) {
      // Indents each line of the error: "a\nb" becomes "\n  a\n  b". Without a further line break
      // find gives npos, which min cuts to the end of the text.
      const auto end = std::min(error.find('\n', at), error.size());
      lines += "\n  " + error.substr(at, end - at);
      at = end + 1;
    }
    std::fprintf(stderr,
                 "diskset: '%s' could not be written back whole:%s\n"
                 "its files as DOS left them are kept in %s\n",
                 m.image().c_str(), lines.c_str(), m.folder().c_str());
    the_machine().write_back_failures.push_back("'" + m.image() +
                                                "' could not be written back whole (" +
                                                error.substr(0, error.find('\n')) + ")");
  }
  tell_held_signals(m);
  // Flushed while the signals are still held, since one let through afterwards can end the process
  // at once.
  std::fflush(stderr);
}

}  // namespace

void unload_medium(Drive& d) {
  if (!d.mounted) return;
  const HeldSignals hold;
  // The drive gives up its mount before the write-back, so it counts as unmounted even if that
  // fails. Declared after `hold`, `m` is also released before the signals are let through.
  std::shared_ptr<image::Mount> m = std::move(d.mounted);
  d.mounted.reset();
  if (d.write_images && m->has_changes()) write_back(*m);
}

void unload_media() {
  const HeldSignals hold;  // every image written back and removed first
  for (auto& d : the_machine().drives) {
    if (d) unload_medium(*d);
  }
}

namespace {

// The same image file must not be two drives' disk: each would write back
// over what the other wrote.
void refuse_shared_images(const Profile& profile) {
  // Keyed by device and inode, not by path, so that a symbolic or hard link to the same file is
  // recognized too.
  std::map<std::pair<dev_t, ino_t>, std::pair<char, std::string>> seen;
  for (const auto& d : profile.drives) {
    for (const auto& m : d.media) {
      struct stat st {};
      if (m.empty() || !image::is_image(m) || ::stat(m.c_str(), &st) != 0) continue;
      const auto [it, fresh] = seen.try_emplace({st.st_dev, st.st_ino}, d.letter, m);
      // The same image listed twice in one drive is allowed, as only one medium of a drive is in
      // at a time.
      if (!fresh && it->second.first != d.letter) {
        throw ProfileError{"drive " + std::string(1, d.letter) + ": '" + m +
                           "' is the image drive " + std::string(1, it->second.first) +
                           ": holds ('" + it->second.second +
                           "'): one image cannot be in two drives"};
      }
    }
  }
}

}  // namespace

void check_media(const Profile& profile) {
  for (const auto& d : profile.drives) {
    for (const auto& m : d.media) {
      std::error_code ec;
      // With `ec` a path that cannot be examined counts as no folder instead of throwing, and goes
      // on to the image test below.
      if (m.empty() || std::filesystem::is_directory(m, ec)) continue;
      const std::string drive = "drive " + std::string(1, d.letter) + ": ";
      if (!image::is_image(m)) {
        throw ProfileError{drive + "'" + m + "' is not a folder or an image"};
      }
      if (d.kind != DriveKind::kRemovable) {
        throw ProfileError{drive + "'" + m + "' is a floppy image: give it with --floppy"};
      }
      if (std::string error = image::check(m); !error.empty()) throw ProfileError{drive + error};
      if (d.write_images && ::access(m.c_str(), W_OK) != 0) {
        throw ProfileError{drive + "'" + m + "' cannot be written, and the drive is given rw"};
      }
      // A write-back puts a new image in the old one's place.
      const auto folder = std::filesystem::weakly_canonical(m, ec).parent_path();
      // Links are resolved first, so the folder tested is the one that holds the real file, not
      // the one that holds a link to it.
      if (d.write_images && ::access(folder.c_str(), W_OK) != 0) {
        throw ProfileError{drive + "'" + m + "' is given rw, but its folder " + folder.string() +
                           " cannot be written"};
      }
    }
  }
  refuse_shared_images(profile);
}

Machine& machine() { return the_machine(); }

void boot(const Profile& profile) {
  Machine& m = the_machine();
  // Comes before the drives are replaced, while their mounts and write-back settings are still at
  // hand.
  unload_media();
  m.profile = profile;
  // The card's register file is settled here, so that a child is handed
  // the same one whatever its host environment says.
  m.profile.card_state = std::filesystem::absolute(card::state_file(profile)).string();
  m.drives = {};
  // Every boot turns this off, so a caller that wants it on must set it after booting.
  m.allow_host_programs = false;
  for (auto& n : m.bytes_written) n = 0;
  m.write_back_failures.clear();
  std::vector<DriveSpec> specs = profile.drives;
  // A profile without drives gets the current host folder as C:.
  if (specs.empty()) {
    DriveSpec c;
    c.letter = 'C';
    c.media = {std::filesystem::current_path().string()};
    specs.push_back(c);
  }
  for (const auto& spec : specs) {
    const int index = std::toupper(static_cast<unsigned char>(spec.letter)) - 'A';
    // Letters outside A to Z are skipped, and a later entry for the same letter replaces the
    // earlier one.
    if (index >= 0 && index < 26) m.drives[index] = make_drive(spec);
  }
  // The choice falls in turn on the profile's drive if it is mapped, C:, the lowest mapped letter,
  // and at last C: even if unmapped. The index is thus never negative afterwards, which state_text
  // relies on.
  m.current_drive = -1;
  if (profile.current_drive != 0) {
    const int index = std::toupper(static_cast<unsigned char>(profile.current_drive)) - 'A';
    if (index >= 0 && index < 26 && m.drives[index]) m.current_drive = index;
  }
  if (m.current_drive < 0 && m.drives[2]) m.current_drive = 2;
  for (int i = 0; i < 26 && m.current_drive < 0; ++i) {
    if (m.drives[i]) m.current_drive = i;
  }
  if (m.current_drive < 0) m.current_drive = 2;
  m.environment = profile.environment;
  m.memory = Memory(kMemorySize);  // fresh zero pages, not a megabyte written
  m.hard_error = nullptr;
  m.console_out = nullptr;
  m.console_in = nullptr;
  // These write into the memory, so they must follow its replacement above.
  setup_bios_data(profile);
  setup_memory_blocks(profile);
  setup_ems(profile);
  internal::reset_dos();
  ports::reset();
  ports::attach_standard_devices(profile);
  // Takes the machine's copy of the profile, since only that one has the absolute path of the
  // state file.
  card::attach(m.profile);
  if (!profile.port_trace.empty()) ports::trace_to(profile.port_trace);
  bios::install_bios_services();
}

Drive* drive(int index) {
  if (index < 0 || index >= 26) return nullptr;
  auto& d = the_machine().drives[index];
  // Points into the machine's own table, so it must not be kept across a boot, which replaces the
  // drives.
  return d ? &*d : nullptr;
}

Drive* drive_letter(char letter) {
  // Characters that are no letters fall outside 0 to 25 and give null: '1' is 49 - 65 = -16.
  return drive(std::toupper(static_cast<unsigned char>(letter)) - 'A');
}

bool swap_medium(char letter) {
  Drive* d = drive_letter(letter);
  if (d == nullptr || d->kind != DriveKind::kRemovable || d->media.empty()) return false;
  // The old image must leave before the index moves: a mount left in place would keep answering
  // for the new medium.
  unload_medium(*d);
  // With three media the index goes 0, 1, 2, 0; with one, the same medium is put in again. Empty
  // slots take their turn too.
  d->current = (d->current + 1) % d->media.size();
  d->cwd.clear();
  return true;
}

bool set_medium(char letter, std::size_t media_index) {
  Drive* d = drive_letter(letter);
  // The index counts from 0, while {media A 2} in a key script counts from 1.
  if (d == nullptr || d->kind != DriveKind::kRemovable || media_index >= d->media.size()) {
    return false;
  }
  unload_medium(*d);
  d->current = media_index;
  d->cwd.clear();
  return true;
}

std::uint32_t linear(std::uint16_t seg, std::uint16_t off) {
  // The highest address, FFFF:FFFF, is 10FFEFh and still inside the memory, so addresses above 1
  // MB reach the HMA and do not wrap to 0.
  return ((static_cast<std::uint32_t>(seg) << 4) + off) % kMemorySize;
}

std::uint8_t peekb(std::uint16_t seg, std::uint16_t off) {
  return the_machine().memory[linear(seg, off)];
}

std::uint16_t peekw(std::uint16_t seg, std::uint16_t off) {
  // Low byte first. The second offset wraps in its segment: a word at FFFFh has its high byte at
  // offset 0.
  return static_cast<std::uint16_t>(peekb(seg, off) |
                                    (peekb(seg, static_cast<std::uint16_t>(off + 1)) << 8));
}

void pokeb(std::uint16_t seg, std::uint16_t off, std::uint8_t value) {
  the_machine().memory[linear(seg, off)] = value;
}

void pokew(std::uint16_t seg, std::uint16_t off, std::uint16_t value) {
  pokeb(seg, off, static_cast<std::uint8_t>(value & 0xFF));
  pokeb(seg, static_cast<std::uint16_t>(off + 1), static_cast<std::uint8_t>(value >> 8));
}

void before_host_child() {
  // The child unpacks the images itself and must see what DOS wrote.
  unload_media();
  for (auto& h : the_machine().handoffs) {
    if (h.before) h.before();
  }
}

void after_host_child() {
  // Run in reverse, so that the hooks nest: the last one to prepare for the child is the first to
  // take over again.
  auto& hs = the_machine().handoffs;
  for (auto it = hs.rbegin(); it != hs.rend(); ++it) {
    if (it->after) it->after();
  }
}

// The state is the profile as the machine now stands: media in the
// drives, current directories, current drive and environment.
std::string state_text() {
  const Machine& m = the_machine();
  // Starting from the profile given at boot carries over the settings that do not change during a
  // run, the settled card state path among them.
  Profile p = m.profile;
  p.drives.clear();
  for (int i = 0; i < 26; ++i) {
    if (!m.drives[i]) continue;
    const Drive& d = *m.drives[i];
    DriveSpec s;
    s.letter = static_cast<char>('A' + i);
    s.kind = d.kind;
    s.media = d.media;
    s.current = d.current;
    s.read_only = d.read_only;
    s.write_images = d.write_images;
    s.total_bytes = d.total_bytes;
    s.free_bytes = d.free_bytes;
    s.cwd = d.cwd;
    // Unpacked images are not part of the state. A default C: is, as an ordinary drive, so a child
    // keeps that folder even when started elsewhere.
    p.drives.push_back(s);
  }
  p.current_drive = static_cast<char>('A' + m.current_drive);
  p.environment = m.environment;
  return dump_profile(p);
}

void save_state(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << state_text();
}

bool load_state_from_environment() {
  // The file wins when both variables are set, and an empty variable counts as not set.
  if (const char* file = std::getenv(kStateVariable); file != nullptr && *file != '\0') {
    boot(load_profile(file));
    return true;
  }
  if (const char* text = std::getenv(kStateDataVariable); text != nullptr && *text != '\0') {
    boot(parse_profile(text, kStateDataVariable));
    return true;
  }
  return false;
}

}  // namespace vm

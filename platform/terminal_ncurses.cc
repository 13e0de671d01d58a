// The terminal front end: ncursesw draws the text screen (code page 437 as
// Unicode, the 16 DOS colours, blink, the cursor and its shape) at every key
// wait and at most every 30 ms while the program works, and turns terminal
// keys into BIOS key words. The terminal is given back as it was found at
// the end, after a fatal signal too.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <optional>

#include "platform/cp437.h"
#include "platform/frontend.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "platform/screenshot.h"
#include "platform/video.h"

namespace vm::frontend {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDrawInterval = std::chrono::milliseconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr int kTimeCheckMs = 200;  // how often a key wait looks at --timeout's clock
constexpr int kEscDelayMs = 50;

// DOS colour n is ANSI colour kAnsi[n].
constexpr std::array<short, 16> kAnsi = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// Key codes of our own for keys the terminal description may not name.
enum ExtraKey {
  kKeyCtrlLeft = KEY_MAX + 1,
  kKeyCtrlRight,
  kKeyCtrlHome,
  kKeyCtrlEnd,
  kKeyCtrlPgUp,
  kKeyCtrlPgDn,
  kKeyHome,
  kKeyEnd,
};

struct ExtraSequence {
  const char* sequence;
  int code;
};
constexpr ExtraSequence kExtraSequences[] = {
    {"\033[1;5D", kKeyCtrlLeft},
    {"\033[1;5C", kKeyCtrlRight},
    {"\033[1;5H", kKeyCtrlHome},
    {"\033[1;5F", kKeyCtrlEnd},
    {"\033[5;5~", kKeyCtrlPgUp},
    {"\033[6;5~", kKeyCtrlPgDn},
    {"\033Od", kKeyCtrlLeft},
    {"\033Oc", kKeyCtrlRight},
    {"\033[7^", kKeyCtrlHome},
    {"\033[8^", kKeyCtrlEnd},
    {"\033[1~", kKeyHome},
    {"\033[4~", kKeyEnd},
    {"\033[H", kKeyHome},
    {"\033[F", kKeyEnd},
    {"\033OH", kKeyHome},
    {"\033OF", kKeyEnd},
    {"\033[7~", kKeyHome},
    {"\033[8~", kKeyEnd},
    // Cursor keys as a terminal sends them outside keypad-transmit mode.
    {"\033[A", KEY_UP},
    {"\033[B", KEY_DOWN},
    {"\033[C", KEY_RIGHT},
    {"\033[D", KEY_LEFT},
    {"\033OA", KEY_UP},
    {"\033OB", KEY_DOWN},
    {"\033OC", KEY_RIGHT},
    {"\033OD", KEY_LEFT},
};

struct KeyCode {
  int code;
  std::uint16_t key;
};
const KeyCode kKeyCodes[] = {
    {KEY_UP, keyscript::kUp},
    {KEY_DOWN, keyscript::kDown},
    {KEY_LEFT, keyscript::kLeft},
    {KEY_RIGHT, keyscript::kRight},
    {KEY_HOME, keyscript::kHome},
    {kKeyHome, keyscript::kHome},
    {KEY_END, keyscript::kEnd},
    {kKeyEnd, keyscript::kEnd},
    {KEY_LL, keyscript::kEnd},
    {KEY_PPAGE, keyscript::kPgUp},
    {KEY_NPAGE, keyscript::kPgDn},
    {KEY_IC, keyscript::kIns},
    {KEY_DC, keyscript::kDel},
    {KEY_BACKSPACE, keyscript::kBackspace},
    {KEY_ENTER, keyscript::kEnter},
    {KEY_BTAB, 0x0F00},
    {kKeyCtrlLeft, keyscript::kCtrlLeft},
    {kKeyCtrlRight, keyscript::kCtrlRight},
    {kKeyCtrlHome, keyscript::kCtrlHome},
    {kKeyCtrlEnd, keyscript::kCtrlEnd},
    {kKeyCtrlPgUp, 0x8400},
    {kKeyCtrlPgDn, 0x7600},
    {KEY_F(11), 0x8500},
    {KEY_F(12), 0x8600},
};

// Set while curses owns the terminal, for the exit and signal handlers.
volatile std::sig_atomic_t g_terminal_active = 0;
const char* g_cursor_reset = nullptr;  // "Se": the terminal's own cursor shape

void give_terminal_back() {
  if (!g_terminal_active) return;
  g_terminal_active = 0;
  if (g_cursor_reset) putp(g_cursor_reset);
  curs_set(1);
  endwin();
  std::fflush(stdout);
}

// A fatal signal: give the terminal back, then die of the signal as before.
void on_fatal_signal(int sig) {
  give_terminal_back();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void install_exit_guards() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(give_terminal_back);
  // SIGTERM, SIGHUP and SIGINT end the run in order (rt::catch_ending_signals).
  for (int sig : {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    std::signal(sig, on_fatal_signal);
  }
}

const char* capability(const char* name) {
  char* s = tigetstr(name);
  return s == nullptr || s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

class Terminal final : public FrontEnd {
 public:
  explicit Terminal(const FrontEndOptions& options)
      : transcript_(options.screens_file),
        transcript_on_(!options.screens_file.empty()),
        timed_(options.timeout_seconds > 0),
        shots_(options.screenshot_dir) {
    if (!options.record_file.empty()) {
      record_.open(options.record_file, std::ios::binary | std::ios::trunc);
      if (!record_) throw StartError{"--record " + options.record_file + ": cannot be written"};
    }
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    use_env(TRUE);  // the size from the terminal itself, not from LINES and COLUMNS
    use_tioctl(TRUE);
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
      const char* term = std::getenv("TERM");
      throw StartError{std::string("cannot use the terminal (TERM=") + (term ? term : "") +
                       "); give a key script with --keys to run without one"};
    }
    set_term(screen_);
    g_terminal_active = 1;
    install_exit_guards();
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    set_escdelay(kEscDelayMs);
    for (const auto& e : kExtraSequences) {
      if (key_defined(e.sequence) == 0) define_key(e.sequence, e.code);
    }
    set_cursor_ = capability("Ss");
    g_cursor_reset = capability("Se");
    setup_colours();
    draw();
  }

  ~Terminal() override {
    give_terminal_back();
    if (screen_ != nullptr) delscreen(screen_);
  }

  std::vector<keyscript::Item> wait() override {
    shots_.take();
    for (;;) {
      draw();
      const std::string dump = transcript_wanted() ? screen_dump(screens_ + 1, "") : "";
      // With --timeout the wait wakes now and then to look at the clock.
      if (timed_) timeout(kTimeCheckMs);
      const auto key = read_key(true);
      if (timed_) timeout(-1);
      if (!key) {  // no key: the time is up, or a signal broke the wait
        rt::end_if_signalled();
        check_time();
        continue;
      }
      if (too_small()) {
        // Nothing of the program can be seen: only q and Ctrl-C mean
        // anything, and they end the run.
        if (*key == keyscript::kCtrlC || (*key & 0xFF) == 'q' || (*key & 0xFF) == 'Q') {
          keyboard::quit();
        }
        continue;
      }
      if (*key == kDiskChangeKey) {
        if (auto swap = disk_change()) return {*swap};
        continue;
      }
      note_key(*key, dump);
      return {keyscript::key_item(*key)};
    }
  }

  std::vector<keyscript::Item> poll() override {
    const auto now = Clock::now();
    if (now - last_poll_ < kPollInterval) return {};
    last_poll_ = now;
    std::vector<keyscript::Item> keys;
    nodelay(stdscr, TRUE);
    while (auto key = read_key(false)) {
      if (*key == kDiskChangeKey) {
        if (auto swap = disk_change()) keys.push_back(*swap);
        continue;
      }
      note_key(*key, "");
      keys.push_back(keyscript::key_item(*key));
    }
    nodelay(stdscr, FALSE);
    return keys;
  }

  void show_if_due() override {
    if (Clock::now() - last_draw_ >= kDrawInterval) draw();
  }

  void beep() override { ::beep(); }

  void suspend() override {
    def_prog_mode();
    give_terminal_back();
  }

  [[noreturn]] void time_up() override {
    result::end(result::Ending::kTimeout);
    const std::string dump = screen_dump(screens_ + 1, "the time is up");
    transcript_.write(dump);
    give_terminal_back();
    std::fputs(dump.c_str(), stderr);
    std::fflush(stderr);
    throw rt::ExitRequest{kRunEnded};
  }

  void run_ended(const std::string& ending) override {
    if (transcript_wanted()) transcript_.write(screen_dump(++screens_, ended_words(ending)));
    shots_.take(ending);
  }

  void resume() override {
    reset_prog_mode();
    g_terminal_active = 1;
    shown_shape_ = -1;
    clearok(curscr, TRUE);
    draw();
  }

 private:
  bool transcript_wanted() const { return transcript_on_; }

  // F12 changes the disk, as a person at a real PC would: the next disk of
  // the first removable drive that holds several goes in. The program sees
  // no key.
  static constexpr std::uint16_t kDiskChangeKey = 0x8600;
  std::optional<keyscript::Item> disk_change() {
    int letter = 0;
    if (changing_drive(&letter) == nullptr) {
      ::beep();
      return std::nullopt;
    }
    keyscript::Item item;
    item.kind = keyscript::Item::kSwap;
    item.drive = static_cast<char>(letter);
    item.text = std::string("{swap ") + item.drive + "}";
    if (record_.is_open()) record_ << item.text << std::flush;
    return item;
  }

  // The drive whose disks F12 changes: the first removable drive that
  // holds several.
  static const Drive* changing_drive(int* letter) {
    for (int i = 0; i < 26; ++i) {
      const Drive* d = vm::drive(i);
      if (d == nullptr || d->kind != DriveKind::kRemovable || d->media.size() < 2) continue;
      *letter = 'A' + i;
      return d;
    }
    return nullptr;
  }

  // Below the 80x25 screen, where the terminal has room: the host keys
  // that do something now. The DOS screen itself is left as it is.
  void draw_status_line() {
    if (LINES <= video::kRows) return;
    move(video::kRows, 0);
    clrtoeol();
    int letter = 0;
    if (const Drive* d = changing_drive(&letter)) {
      const std::string text = std::string("F12: next disk in ") + static_cast<char>(letter) +
                               ": (now disk " + std::to_string(d->current + 1) + " of " +
                               std::to_string(d->media.size()) + ")";
      attr_set(A_REVERSE, 0, nullptr);
      mvaddstr(video::kRows, 0, text.c_str());
      attr_set(A_NORMAL, 0, nullptr);
    }
  }

  // Colour pairs: 16 foregrounds on 8 backgrounds where the terminal has
  // bright colours, else 8 on 8 with bold for the bright ones (pair 0, the
  // terminal's own colours, then stands for black on black).
  void setup_colours() {
    if (!has_colors()) return;
    start_color();
    if (COLORS >= 16 && COLOR_PAIRS > 128) {
      colours_ = 16;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
      colours_ = 8;
    } else {
      return;
    }
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < colours_; ++fg) {
        const short pair = pair_of(fg, bg);
        if (pair > 0)
          init_pair(pair, kAnsi[static_cast<std::size_t>(fg)], kAnsi[static_cast<std::size_t>(bg)]);
      }
    }
  }

  short pair_of(int fg, int bg) const {
    return static_cast<short>(colours_ == 16 ? 1 + bg * 16 + fg : bg * 8 + fg);
  }

  // The curses attributes and colour pair of a DOS attribute.
  void style(std::uint8_t dos, attr_t& attrs, short& pair) const {
    int fg = dos & 0x0F, bg = dos >> 4 & 0x07;
    attrs = (dos & 0x80) ? A_BLINK : A_NORMAL;
    if (video::mode() == 7) {
      // A monochrome display: reverse, invisible, underlined, intense.
      if (bg == 7 && (fg & 7) == 0) {
        fg = 0;
      } else if ((fg & 7) == 0) {
        fg = 0;
        bg = 0;
      } else {
        if ((fg & 7) == 1) attrs |= A_UNDERLINE;
        fg = (fg & 8) ? 15 : 7;
        bg = 0;
      }
    }
    if (colours_ == 0) {
      if (bg != 0) attrs |= A_REVERSE;
      if (fg & 8) attrs |= A_BOLD;
      pair = 0;
      return;
    }
    if (colours_ == 8 && (fg & 8)) {
      attrs |= A_BOLD;
      // Bright on the same dark colour must stay readable without bright
      // colours: dark grey on black would otherwise be black on black.
      fg &= 7;
      if (fg == bg) fg = bg == 7 ? 0 : 7;
    }
    pair = pair_of(fg, bg);
  }

  bool too_small() const { return LINES < video::kRows || COLS < video::kCols; }

  void draw() {
    last_draw_ = Clock::now();
    if (too_small()) {
      erase();
      mvaddstr(0, 0, "This program needs a terminal of at least 80 columns and 25 lines.");
      mvaddstr(1, 0, "Please make the window larger, or press q or Ctrl-C to quit.");
      curs_set(0);
      refresh();
      return;
    }
    for (int row = 0; row < video::kRows; ++row) {
      for (int col = 0; col < video::kCols; ++col) {
        const video::Cell c = video::cell(row, col);
        const wchar_t text[2] = {static_cast<wchar_t>(cp437::to_unicode(c.ch)), L'\0'};
        attr_t attrs = A_NORMAL;
        short pair = 0;
        style(c.attr, attrs, pair);
        cchar_t cc;
        setcchar(&cc, text, attrs, pair, nullptr);
        mvadd_wch(row, col, &cc);
      }
    }
    draw_status_line();
    const video::Cursor cur = video::cursor();
    if (cur.hidden()) {
      curs_set(0);
      refresh();
      return;
    }
    move(cur.row, cur.col);
    curs_set(1);
    refresh();
    const int shape = cur.block() ? 1 : 3;  // blinking block or underline
    if (set_cursor_ && shape != shown_shape_) {
      putp(tiparm(set_cursor_, shape));
      std::fflush(stdout);
    }
    shown_shape_ = shape;
  }

  // One key from the terminal as a BIOS key word; nothing when no key came
  // (or a resize did).
  std::optional<std::uint16_t> read_key(bool waiting) {
    wint_t ch = 0;
    const int rc = get_wch(&ch);
    if (rc == ERR) return std::nullopt;
    if (rc == KEY_CODE_YES) {
      if (ch == KEY_RESIZE) {
        clearok(curscr, TRUE);
        if (!waiting) draw();
        return std::nullopt;
      }
      return function_key(static_cast<int>(ch));
    }
    if (ch == 27) return escape();
    return character_key(ch);
  }

  std::optional<std::uint16_t> function_key(int code) const {
    for (int n = 1; n <= 10; ++n) {
      if (code == KEY_F(n)) return static_cast<std::uint16_t>((0x3A + n) << 8);
    }
    for (const auto& k : kKeyCodes) {
      if (code == k.code) return k.key;
    }
    return std::nullopt;
  }

  // Esc alone, or Esc and a letter sent at once: Alt with the letter.
  std::optional<std::uint16_t> escape() {
    nodelay(stdscr, TRUE);
    wint_t next = 0;
    const int rc = get_wch(&next);
    nodelay(stdscr, FALSE);
    if (rc == OK && next < 128 && std::isalpha(static_cast<int>(next))) {
      return static_cast<std::uint16_t>(keyscript::key_of_char(static_cast<std::uint8_t>(next)) &
                                        0xFF00);
    }
    if (rc == OK) unget_wch(next);
    if (rc == KEY_CODE_YES) ungetch(static_cast<int>(next));
    return keyscript::kEsc;
  }

  static std::optional<std::uint16_t> character_key(wint_t ch) {
    switch (ch) {
      case 3:
        return keyscript::kCtrlC;
      case 10:
      case 13:
        return keyscript::kEnter;
      case 8:
      case 127:
        return keyscript::kBackspace;
      case 9:
        return keyscript::kTab;
      default:
        break;
    }
    if (ch >= 1 && ch <= 26) {
      const auto letter = static_cast<std::uint8_t>('a' + ch - 1);
      return static_cast<std::uint16_t>((keyscript::key_of_char(letter) & 0xFF00) | ch);
    }
    const auto byte = cp437::from_unicode(static_cast<char32_t>(ch));
    if (!byte || *byte < 0x20) return std::nullopt;
    return keyscript::key_of_char(*byte);
  }

  void note_key(std::uint16_t key, const std::string& dump) {
    ++screens_;
    const std::string text = keyscript::key_text(key);
    if (record_.is_open()) {
      record_ << text;
      if (key == keyscript::kEnter) record_ << '\n';
      record_.flush();
    }
    if (!dump.empty()) {
      // The dump was made before the key was known: put the key in its header.
      const auto eol = dump.find('\n');
      transcript_.write("=== screen " + std::to_string(screens_) + ", key " + text +
                        dump.substr(eol));
    }
  }

  SCREEN* screen_ = nullptr;
  Transcript transcript_;
  bool transcript_on_ = false;
  bool timed_ = false;  // --timeout was given
  screenshot::Writer shots_;
  std::ofstream record_;
  int colours_ = 0;
  const char* set_cursor_ = nullptr;
  int shown_shape_ = -1;
  int screens_ = 0;
  Clock::time_point last_draw_{};
  Clock::time_point last_poll_{};
};

}  // namespace

std::unique_ptr<FrontEnd> make_terminal(const FrontEndOptions& options) {
  return std::make_unique<Terminal>(options);
}

}  // namespace vm::frontend

/*
 * Runs one edit as a loop of redraw, cursor placement and key read until Enter, Up or Down ends
 * it. The editor works on its own copy of the text and writes the caller's buffer only at the end.
 * Three numbers carry the state: the text length, the cursor position within the text and the
 * offset of the first visible character. Key handlers change these and the text, and the next
 * redraw scrolls the view to fit. Insert mode lives outside the editor and carries over to the
 * next edit.
 */
#include "install/console/edit.h"

#include <cctype>
#include <string_view>

#include "install/console/screen.h"

namespace console {
namespace {

constexpr int kEnter = 13, kEsc = 27, kBackspace = 8;
constexpr int kLeftIndicator = 0x11, kRightIndicator = 0x10;

// Extended keys (scan codes).
enum Scan {
  kHome = 0x47,
  kCtrlHome = 0x77,
  kEnd = 0x4F,
  kCtrlEnd = 0x75,
  kLeft = 0x4B,
  kRight = 0x4D,
  kCtrlLeft = 0x73,
  kCtrlRight = 0x74,
  kIns = 0x52,
  kDel = 0x53,
  kUp = 0x48,
  kDown = 0x50,
};

// The bound keeps code page characters out whatever the C locale says about them.
bool ascii_alnum(int c) { return c < 128 && std::isalnum(c); }

bool accepts(int kind, int c) {
  if (c == kEnter || c == kBackspace) return true;
  switch (kind) {
    case kAnyText:
      return c >= 0x20 && c != 0x7F;
    case kDigits:
      return c >= '0' && c <= '9';
    case kPathChars:
      return ispath(c) != 0;
    case kAlphaNumeric:
      return ascii_alnum(c);
    case kLetters:
      return c < 128 && std::isalpha(c);
    case kHexDigits:
      return c < 128 && std::isxdigit(c);
    case kPathNoColon:
      return c != ':' && ispath(c) != 0;
    // An unknown class accepts nothing but Enter and Backspace.
    default:
      return false;
  }
}

// One edit: the field, the text and where the cursor and the view stand.
class Editor {
 public:
  // The field takes width + 2 columns: with col 10 and width 10, the left indicator is at 10, the
  // text at 11 to 20 and the right indicator at 21. For attr 0x1F the indicators get 0x19:
  // background 1 is kept, and 1 | 8 = 9 is the foreground.
  Editor(int row, int col, int max_length, int fill, std::string& buffer, int kind,
         std::uint8_t attr, int width)
      : row_(row),
        first_(col + 1),
        width_(width),
        fill_(fill),
        attr_(attr),
        // The indicators: the field's background, its bright form as foreground.
        indicator_attr_(static_cast<std::uint8_t>((attr & 0xF0) + (((attr >> 4) | 8) & 0x0F))),
        buffer_(buffer),
        max_length_(max_length),
        kind_(kind),
        left_indicator_col_(col) {}

  int run() {
    start();
    for (;;) {
      redraw();
      move(row_, first_ + pos_ - offset_);
      const int c = sgetch();
      // A zero announces an extended key, whose scan code is the next value read.
      if (c == 0) {
        if (const int end = extended(sgetch())) return end;
        continue;
      }
      if (c == kEnter) return finish(kEnter);
      // With the text already empty, Esc falls through to typed(), which refuses it with a bell.
      if (c == kEsc && length_ > 0) {
        text_.clear();
        start();
        continue;
      }
      typed(c);
    }
  }

 private:
  void start() {
    length_ = static_cast<int>(text_.size());
    // Text wider than the field starts with the cursor at its beginning, other text with the
    // cursor at its end. The choice uses the length before the cut to max_length_, so the position
    // is limited again below.
    pos_ = length_ > width_ ? 0 : length_;
    if (length_ > max_length_) length_ = max_length_;
    text_.resize(static_cast<std::size_t>(length_));
    pos_ = std::min(pos_, length_);
    scr_nocur();
    // redraw() writes only cells that hold text, so the rest of the field must be filled here.
    for (int col = first_ + length_; col < first_ + width_; ++col) vputch(row_, col, fill_, attr_);
    if (length_ > 0) redraw();
    set_shape();
  }

  void set_shape() const { insert_mode() ? scr_blockcur() : scr_blincur(); }

  void redraw() {
    // After twelve typed characters in a field of ten, the offset is 12 - 10 = 2: the last ten
    // show and the cursor stands just after them.
    if (pos_ > offset_ + width_ - 1) offset_ = pos_ - width_;
    if (pos_ < offset_) offset_ = pos_;
    indicator(left_shown_, offset_ > 0, left_indicator_col_, kLeftIndicator);
    indicator(right_shown_, length_ > offset_ + width_, first_ + width_, kRightIndicator);
    const std::string_view visible = std::string_view(text_).substr(
        static_cast<std::size_t>(std::min(offset_, length_)), static_cast<std::size_t>(width_));
    if (!visible.empty()) colors(row_, first_, visible, attr_);
  }

  void indicator(bool& shown, bool wanted, int col, int ch) {
    if (wanted) {
      vputch(row_, col, ch, indicator_attr_);
    } else if (shown) {
      // Erases only an indicator drawn earlier; a column that never had one is left as it was.
      vputch(row_, col, ' ', attr_);
    }
    shown = wanted;
  }

  int finish(int key) {
    buffer_ = text_.substr(0, static_cast<std::size_t>(length_));
    return key;
  }

  // Blanks the field cell the text no longer reaches.
  void blank_freed_cell() {
    const int col = first_ + length_ - offset_;
    if (col >= first_ && col < first_ + width_) vputch(row_, col, fill_, attr_);
  }

  void remove_at(int at) {
    // The length must drop before the blanking, which works out the freed cell from the new
    // length.
    text_.erase(static_cast<std::size_t>(at), 1);
    --length_;
    blank_freed_cell();
  }

  void typed(int c) {
    if (!accepts(kind_, c)) return bell();
    if (c == kBackspace) {
      if (pos_ == 0) return bell();
      remove_at(--pos_);
      return;
    }
    // This comes before the mode is looked at, so a full text refuses overwriting too.
    if (length_ >= max_length_) return bell();
    const auto ch = static_cast<char>(c);
    // At the end of the text there is nothing to overwrite, so the character is appended in both
    // modes.
    if (insert_mode() || pos_ == length_) {
      text_.insert(static_cast<std::size_t>(pos_), 1, ch);
      ++length_;
    } else {
      text_[static_cast<std::size_t>(pos_)] = ch;
    }
    ++pos_;
  }

  bool word_char(int at) const {
    // Without the cast, a code page character could be negative where char is signed, which
    // isalnum does not allow.
    return ascii_alnum(static_cast<unsigned char>(text_[static_cast<std::size_t>(at)]));
  }

  // An extended key; gives the key that ends editing, or 0.
  int extended(int scan) {
    switch (scan) {
      case kHome:
      case kCtrlHome:
        pos_ = 0;
        break;
      case kEnd:
      case kCtrlEnd:
        pos_ = length_;
        break;
      case kLeft:
        if (pos_ == 0) return bell(), 0;
        --pos_;
        break;
      case kRight:
        if (pos_ == length_) return bell(), 0;
        ++pos_;
        break;
      case kCtrlLeft:
        // Skips separators to the left, then the word before them: in "one two" the cursor goes
        // from 7 to 4, then to 0.
        if (pos_ == 0) return bell(), 0;
        while (pos_ > 0 && !word_char(pos_ - 1)) --pos_;
        while (pos_ > 0 && word_char(pos_ - 1)) --pos_;
        break;
      case kCtrlRight:
        // Skips the rest of the word, then the separators, so from 0 in "one two" it lands on 4.
        if (pos_ == length_) return bell(), 0;
        while (pos_ < length_ && word_char(pos_)) ++pos_;
        while (pos_ < length_ && !word_char(pos_)) ++pos_;
        break;
      case kIns:
        insert_mode() = !insert_mode();
        set_shape();
        break;
      case kDel:
        if (pos_ == length_) return bell(), 0;
        remove_at(pos_);
        break;
      case kUp:
      case kDown:
        return finish(scan);
      default:
        break;
    }
    return 0;
  }

  const int row_, first_, width_, fill_;
  const std::uint8_t attr_, indicator_attr_;
  std::string& buffer_;
  // Copies the caller's text, so buffer_ must stay declared before this member.
  std::string text_ = buffer_;
  const int max_length_, kind_;
  const int left_indicator_col_;
  int length_ = 0, pos_ = 0, offset_ = 0;
  bool left_shown_ = false, right_shown_ = false;
};

}  // namespace

int ispath(int ch) {
  if (ascii_alnum(ch)) return 1;
  // The range is checked before narrowing, or a value such as 0x13A would pass as a colon.
  return ch > 0 && ch < 128 &&
         std::string_view(":$&#@!%'`()-{}_/\\.").find(static_cast<char>(ch)) !=
             std::string_view::npos;
}

int& insert_mode() {
  static int insert = 1;
  return insert;
}

int edit(int row, int col, int max_length, int fill, std::string& buffer, int kind,
         std::uint8_t attr, int width) {
  // The editor changes the cursor shape for its mode, so the caller's shape is saved here and put
  // back afterwards.
  const std::uint16_t shape = getcursor();
  Editor editor(row, col, max_length, fill, buffer, kind, attr, width);
  const int key = editor.run();
  setcursor(shape);
  return key;
}

}  // namespace console

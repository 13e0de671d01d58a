/*
 * Runs a scrolling menu in a text window and keeps the check states for it. select_m and select_m2
 * build a Menu, whose loop reads a key, maps it to an action, moves the current item and the first
 * visible item, forces both back into range and redraws. The check bits belong to the process and
 * not to a menu, so they outlive it, and a caller must clear or set them before showing a new
 * list.
 */
#include "install/console/list.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <optional>

#include "install/console/screen.h"

namespace console {
namespace {

constexpr std::uint8_t kItemAttr = 0x0F, kCurrentAttr = 0xF0;
constexpr int kFrameStyle = 4;

struct CheckBits {
  std::vector<std::uint8_t> bits;  // made on first use
  std::vector<std::uint8_t>& get() {
    // The vector has 500 bytes, one bit for each of the 4000 items, and stays empty until a check
    // state is first touched.
    if (bits.empty()) bits.assign(kCheckBits / 8, 0);
    return bits;
  }
};

CheckBits& check_bits() {
  static CheckBits c;
  return c;
}

bool in_range(int index) { return index >= 0 && index < kCheckBits; }

enum class Action {
  kChoose,
  kTop,
  kBottom,
  kPageUp,
  kPageDown,
  kUp,
  kDown,
  kToggle,
  kCheck,
  kUncheck,
  kInvertAll,
  kCheckAll,
  kUncheckAll,
};

// Keys by code after upper-casing: a key's character, or its scan code when
// it is an extended key (so "H" moves up like the Up arrow, scan 48h).
struct KeyAction {
  std::initializer_list<int> codes;
  Action action;
};
const std::array<KeyAction, 13> kKeys = {{
    {{13}, Action::kChoose},
    {{1, '7', 71}, Action::kTop},
    {{6, '1', 79}, Action::kBottom},
    {{18, 23, '9', 73}, Action::kPageUp},
    {{3, 26, '3', 81}, Action::kPageDown},
    {{5, 19, '8', 72}, Action::kUp},
    {{4, 24, '2', 80}, Action::kDown},
    {{' ', '*'}, Action::kToggle},
    {{'+'}, Action::kCheck},
    {{'-'}, Action::kUncheck},
    {{'S'}, Action::kInvertAll},
    {{'T', 'Y'}, Action::kCheckAll},
    {{'N', 'U'}, Action::kUncheckAll},
}};

std::optional<Action> action_of(int code) {
  for (const auto& k : kKeys) {
    if (std::find(k.codes.begin(), k.codes.end(), code) != k.codes.end()) return k.action;
  }
  return std::nullopt;
}

class Menu {
 public:
  // `last` is cut to the final item, so a caller's too large value cannot index past the vector.
  // page_ is the row count less one: rows 5..17 give 12.
  Menu(std::vector<std::string>& items, int top, int left, int bottom, int right, int last,
       int current, bool check_boxes)
      : items_(items),
        top_(top),
        left_(left),
        right_(right),
        page_(bottom - top),
        last_(std::min(last, static_cast<int>(items.size()) - 1)),
        check_(check_boxes),
        current_(current) {
    // A start item below the first page is scrolled to the bottom row. With page_ 12, item 15
    // gives first_ 3; item 25 of 20 gives 13, which keep_in_range turns into 7, with current_ 19.
    if (current_ - first_ > page_) first_ = current_ - page_;
    keep_in_range();
  }

  int run() {
    console::box(top_ - 1, left_ - 1, top_ + page_ + 1, right_ + 1, kFrameStyle,
                 console::get_attr());
    // The marks go into the item texts, so they must be written before the first draw.
    if (check_) {
      for (int i = 0; i <= last_; ++i) write_mark(i);
    }
    draw_all();
    for (;;) {
      int code = console::sgetch();
      // A zero announces an extended key, and the second read gives its scan code.
      if (code == 0) code = console::sgetch();
      code = std::toupper(code);
      const auto action = action_of(code);
      if (action == Action::kChoose) return current_;
      const int previous = current_, previous_first = first_;
      const bool redraw_all = action && act(*action);
      keep_in_range();
      // While first_ stands still only the old and the new current row can differ, so two rows are
      // enough. After a scroll every row shows another item.
      if (redraw_all || first_ != previous_first) {
        draw_all();
      } else {
        draw_row(previous - first_);
        draw_row(current_ - first_);
      }
    }
  }

 private:
  // Gives true when every row must be drawn again.
  bool act(Action action) {
    // The cases move first_ and current_ without checking limits; run calls keep_in_range straight
    // afterwards. With 20 items and page_ 12, PgUp from the end takes first_ from 7 to -5, then to
    // 0, and current_ from 19 to 7.
    switch (action) {
      case Action::kTop:
        first_ = current_ = 0;
        break;
      case Action::kBottom:
        first_ = last_ - page_;
        current_ = last_;
        break;
      case Action::kPageUp:
        first_ -= page_;
        current_ -= page_;
        break;
      case Action::kPageDown:
        first_ += page_;
        current_ += page_;
        break;
      case Action::kUp:
        if (current_ == first_) --first_;
        --current_;
        break;
      case Action::kToggle:
      case Action::kCheck:
      case Action::kUncheck:
        if (check_) {
          set_list(current_,
                   action == Action::kToggle ? !is_set(current_) : action == Action::kCheck);
          write_mark(current_);
        }
        // Marking an item also steps down, so repeated presses walk through the list. Without
        // check boxes these keys only move.
        [[fallthrough]];
      case Action::kDown:
        if (current_ == first_ + page_) ++first_;
        ++current_;
        break;
      case Action::kInvertAll:
      case Action::kCheckAll:
      case Action::kUncheckAll:
        if (!check_) break;
        // This sets all 4000 bits, including those beyond last_; the invert case changes items 0
        // to last_ only.
        if (action == Action::kCheckAll)
          std::fill(check_bits().get().begin(), check_bits().get().end(), 0xFF);
        if (action == Action::kUncheckAll) clear_list();
        for (int i = 0; i <= last_; ++i) {
          if (action == Action::kInvertAll) set_list(i, !is_set(i));
          write_mark(i);
        }
        return true;
      case Action::kChoose:
        break;
    }
    return false;
  }

  void keep_in_range() {
    // first_ must be settled before current_, which is then held inside the visible page. A list
    // shorter than the window gives a negative last_ - page_, so the outer max keeps first_ at 0.
    first_ = std::max(std::min(first_, last_ - page_), 0);
    current_ = std::min({std::max(current_, first_), first_ + page_, last_});
  }

  // Pads the item to the window's text width and writes its check mark so
  // that the mark ends one column before the window's right column.
  void write_mark(int i) {
    std::string& text = items_[static_cast<std::size_t>(i)];
    const std::size_t width = static_cast<std::size_t>(std::max(right_ - left_, 0));
    if (text.size() < width) text.resize(width, ' ');
    // In a narrower window the unsigned width - 6 would wrap round, so no mark is written.
    if (width < 6) return;
    text.replace(width - 6, kCheckMarkWidth, is_set(i) ? " YES" : " NO ");
  }

  void draw_all() {
    for (int r = 0; r <= page_; ++r) draw_row(r);
  }

  void draw_row(int r) {
    const int index = first_ + r;
    std::string line;
    std::uint8_t attr = kItemAttr;
    if (index <= last_) {
      line = "  " + items_[static_cast<std::size_t>(index)];
      if (index == current_) attr = kCurrentAttr;
    }
    // Cuts a long line or pads a short one to the full window width, so old text is overwritten
    // and rows past the last item come out blank.
    line.resize(static_cast<std::size_t>(right_ - left_ + 1), ' ');
    console::colors(top_ + r, left_, line, attr);
  }

  std::vector<std::string>& items_;
  const int top_, left_, right_, page_, last_;
  const bool check_;
  int current_, first_ = 0;
};

}  // namespace

int select_m(std::vector<std::string>& items, int top, int left, int bottom, int right, int last,
             int current, bool check_boxes) {
  if (last < 0 || items.empty()) return -1;
  // The saved rectangle is one cell larger on each side because the frame is drawn outside the
  // window. scr_pop later brings back the cursor shape too.
  if (console::scr_push(top - 1, left - 1, bottom + 1, right + 1) == 0) {
    console::screen_fatal(console::scr_push_reason());
  }
  console::scr_nocur();
  const int chosen = Menu(items, top, left, bottom, right, last, current, check_boxes).run();
  console::scr_pop();
  return chosen;
}

int select_m2(std::vector<std::string>& items, int top, int left, int bottom, int right, int last,
              int current, bool check_boxes) {
  if (last < 0 || items.empty()) return -1;
  console::scr_nocur();
  return Menu(items, top, left, bottom, right, last, current, check_boxes).run();
}

int is_set(int index) {
  if (!in_range(index)) return 0;
  // The lowest index is the highest bit of its byte: item 10 is byte 1, mask 20h.
  return (check_bits().get()[static_cast<std::size_t>(index / 8)] & (0x80 >> (index % 8))) != 0;
}

int set_list(int index, int value) {
  // An index outside 0..3999 stores nothing and gives 0, even when asked to set.
  if (!in_range(index)) return 0;
  std::uint8_t& byte = check_bits().get()[static_cast<std::size_t>(index / 8)];
  const auto mask = static_cast<std::uint8_t>(0x80 >> (index % 8));
  byte = value ? (byte | mask) : (byte & ~mask);
  return value ? 1 : 0;
}

void clear_list() { std::fill(check_bits().get().begin(), check_bits().get().end(), 0); }

}  // namespace console

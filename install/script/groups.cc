#include "install/script/groups.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "install/console/list.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/bye.h"
#include "install/core/error.h"
#include "install/core/getoken.h"
#include "install/core/readch.h"
#include "install/core/var.h"
#include "install/core/verb.h"
#include "install/script/compile.h"
#include "platform/result.h"
#include "platform/video.h"

namespace {

constexpr std::size_t kMaxOptions = 600;
constexpr std::size_t kItemText = 76;  // 73 with check boxes
constexpr int kMaxVisible = 12;

int& highcursor_value() {
  static int h = 0;
  return h;
}

// One menu block's items, and what each stands for.
struct MenuItems {
  std::vector<std::string> texts;
  std::vector<int> values;  // group letters or option numbers
  bool check_boxes = false;
  std::string prompt;  // @Prompt's text (group menus read it, the result file keeps it)
  // The menu's width: the longest item (less `less`), the margins, and
  // the marks.
  int width(int less) const {
    std::size_t longest = 0;
    for (const auto& t : texts) longest = std::max(longest, t.size());
    return static_cast<int>(longest) - less + 4 + (check_boxes ? 4 : 0);
  }
};

// The item text after "=": too long is a fatal error; blanks after it are
// passed over.
void read_item(int handle, Project& project, MenuItems& items, int value, bool checked) {
  match(handle, "=");
  std::string text = get_str(handle, project);
  if (text.size() > (items.check_boxes ? kItemText - 3 : kItemText)) error("string too long");
  if (items.check_boxes) console::set_list(static_cast<int>(items.texts.size()), checked);
  items.texts.push_back(std::move(text));
  items.values.push_back(value);
  skip_white(handle);
}

// What the block showed above its menu, as the user saw it: the screen's
// lines before the menu is drawn, without the blanks and the frame around
// them (box and block characters); empty lines are left out.
std::string shown_text() {
  const auto frame = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= 0xB0 && u <= 0xDF);
  };
  std::string text;
  for (int row = 0; row < video::kRows; ++row) {
    std::string line = video::row_text(row);
    while (!line.empty() && frame(line.back())) line.pop_back();
    std::size_t first = 0;
    while (first < line.size() && frame(line[first])) ++first;
    if (first == line.size()) continue;
    if (!text.empty()) text += '\n';
    text += line.substr(first);
  }
  return text;
}

// The menu's answer: the item chosen, or the items whose boxes are ticked.
// `texts` are the items as the script gave them (the menu marks its own).
result::Answer menu_answer(const MenuItems& items, const std::vector<std::string>& texts,
                           const std::string& shown, int chosen) {
  // @Prompt is not shown: it stands in only when the block showed nothing.
  result::Answer a{items.check_boxes ? "check-boxes" : "menu", shown.empty() ? items.prompt : shown,
                   "", {}};
  if (!items.check_boxes) {
    a.value = texts[static_cast<std::size_t>(chosen)];
    return a;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (console::is_set(static_cast<int>(i))) a.checked.push_back(texts[i]);
  }
  return a;
}

// Places the menu (on @LocalWindow's point when given, else centred below
// the text) and runs it; gives the chosen index.
int run_menu(MenuItems& items, int width, bool keep_screen, int current) {
  const int n = static_cast<int>(items.texts.size());
  const int vis = n <= kMaxVisible ? n - 1 : kMaxVisible;
  int top = 5, left = (80 - width) / 2;
  if (local_row() != 0 || local_col() != 0) {
    top = std::clamp(local_row() - vis / 2, 2, std::max(2, 22 - vis));
    left = std::clamp(local_col() - width / 2, 2, std::max(2, 77 - width));
  }
  auto* menu = keep_screen ? console::select_m2 : console::select_m;
  const std::vector<std::string> texts = items.texts;
  const std::string shown = result::recording() ? shown_text() : "";
  const int chosen =
      menu(items.texts, top, left, top + vis, left + width, n - 1, current, items.check_boxes);
  if (chosen >= 0) result::answer(menu_answer(items, texts, shown, chosen));
  return chosen;
}

// Without check boxes the chosen item is added; with them every item is
// added or removed as its box says.
void apply(const MenuItems& items, int chosen, const std::function<void(int, int)>& operate) {
  if (!items.check_boxes) return operate(items.values[static_cast<std::size_t>(chosen)], kSetAdd);
  for (std::size_t i = 0; i < items.values.size(); ++i) {
    operate(items.values[i], console::is_set(static_cast<int>(i)) ? kSetAdd : kSetRemove);
  }
}

// A token of a menu block that is not an item (@Prompt is read and
// ignored in group menus only).
void other_token(int handle, Project& project, MenuItems& items, int t, bool groups) {
  if (t == tok::kCheckBox) {
    items.check_boxes = true;
  } else if (t == tok::kPrompt && groups) {
    match(handle, "=");
    items.prompt = get_str(handle, project);
  } else if (execute_verb(handle, project, t, 1) == 0 && execute_if(handle, project, t) == 0) {
    unexpected("%s", token_text(t).c_str());
  }
}

void option_block(int& handle, Project& project, bool again) {
  console::clear_list();
  MenuItems items;
  for (int t; (t = block_token(handle, tok::kEndOption, "end of file", true)) != kBlockOver;) {
    if (t != tok::kOption) {
      other_token(handle, project, items, t, false);
      continue;
    }
    if (items.texts.size() >= kMaxOptions) {
      error("Too many options in one @GetOption block; limit is %d", static_cast<int>(kMaxOptions));
    }
    const auto number = static_cast<std::uint16_t>(get_long(handle, "@Option", 0, 65535));
    read_item(handle, project, items, number, option(project, number, kSetTest) != 0);
  }
  if (use_last_block() != 0) return;
  if (items.texts.empty()) expected("@OPTION");
  const int width = items.width(0);
  if (width >= 76) error("%s string too long", "@OPTION");
  const int chosen = run_menu(items, width, again, again ? highcursor_value() : 0);
  if (chosen < 0) console::say_bye();
  if (again) highcursor_value() = chosen;
  apply(items, chosen, [&](int value, int operation) {
    option(project, static_cast<std::uint16_t>(value), operation);
  });
  console::cls();
}

}  // namespace

int& highcursor() { return highcursor_value(); }

void get_groups(int& handle, Project& project) {
  console::clear_list();
  MenuItems items;
  for (int t; (t = block_token(handle, tok::kEndGroups, "end of file", true)) != kBlockOver;) {
    if (t != tok::kSet) {
      other_token(handle, project, items, t, true);
      continue;
    }
    skip_white(handle);
    int letter = readch(handle, 1);
    if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
    if (letter < 'A' || letter > 'Z') expected("a group designation letter");
    if (items.texts.size() >= kMaxGroups) error("only 26 groups are allowed");
    read_item(handle, project, items, letter, group(project, letter, kSetTest) != 0);
  }
  if (use_last_block() != 0) return;
  if (items.texts.empty()) expected("@SET");
  const int width = items.width(1);
  if (width >= 76) {
    console::wputs(console::message_w, "WARNING: %s string too long", "@SET");
    console::put_message(console::message_w);
  }
  const int chosen = run_menu(items, width, false, 0);
  if (chosen < 0) {
    result::end(result::Ending::kEscape);
    console::wputs(console::message_w, "Aborting installation");
    console::put_message(console::message_w);
    bye();
  }
  apply(items, chosen, [&](int value, int operation) { group(project, value, operation); });
  console::cls();
}

void get_options(int& handle, Project& project) { option_block(handle, project, false); }

void get_options2(int& handle, Project& project) { option_block(handle, project, true); }

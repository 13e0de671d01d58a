// The list-selection menu: a framed list that scrolls, chosen from with the
// cursor keys (and their WordStar and keypad-digit twins), with optional
// check boxes marked " YES" / " NO " and the check states they share.
#pragma once

#include <string>
#include <vector>

namespace console {

inline constexpr int kCheckBits = 4000;
inline constexpr int kCheckMarkWidth = 4;

// Runs the menu over items[0..last] in rows top..bottom, columns
// left..right, starting on item `current`, and gives the chosen index (-1
// when last is below 0). With check boxes the marks are written into the
// item texts. select_m saves and restores the screen under the menu and its
// frame; select_m2 leaves the menu on the screen.
int select_m(std::vector<std::string>& items, int top, int left, int bottom, int right, int last,
             int current, bool check_boxes);
int select_m2(std::vector<std::string>& items, int top, int left, int bottom, int right, int last,
              int current, bool check_boxes);

// The check state of item `index` (0 or 1).
int is_set(int index);
// Sets (value non-zero) or clears it; gives the new state.
int set_list(int index, int value);
void clear_list();

}  // namespace console

/*
 * Lets the user choose the output drive and directory and settles whether a drive is removable.
 * Both block readers first look for a variable named after the keyword and fall back on the
 * project's own, then read the block's clauses, and only then ask. The drive menu lists existing
 * drives that were not suppressed and comes back until the chosen one has a known type and can be
 * used. Types, sizes and free space are kept in the shared drive table, where the plan builder
 * finds them later. A directory answer is brought to one normal form before it is stored.
 */
#include "install/script/outdrive.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "install/console/edit.h"
#include "install/console/list.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/ckremote.h"
#include "install/core/disksize.h"
#include "install/core/error.h"
#include "install/core/getoken.h"
#include "install/core/readch.h"
#include "install/core/util.h"
#include "install/core/var.h"
#include "install/core/verb.h"
#include "install/script/compile.h"
#include "install/script/requires.h"
#include "install/script/string.h"
#include "platform/result.h"

namespace {

constexpr std::size_t kEntryLength = 255;  // characters a directory answer may hold
constexpr std::size_t kDefaultShown = 100;

// Blanks after the block's keyword are shown; an "@" may name the target
// variable. Gives the variable of `kind` named there, or null.
Variable* read_target(int handle, Project& project, std::int16_t kind, bool other_names_stay) {
  int c = readch(handle, 1);
  while (is_white(c)) {
    console::sputch(c);
    c = readch(handle, 1);
  }
  unreadch(c);
  if (c != '@') return nullptr;
  const int t = get_token(handle);
  if (t != tok::kName) {
    unreadstr(token_text(t));  // a keyword is part of the block
    return nullptr;
  }
  const std::string name = token_string();
  Variable* v = find_var(project, name);
  if (v != nullptr && v->kind == kind) return v;
  // A name that is unknown or of another kind goes back to the script only when other_names_stay
  // is set, as get_subdir asks; get_out_drive consumes it. Either way the caller falls back on the
  // project's own variable.
  if (other_names_stay) unreadstr(name);
  return nullptr;
}

// Centres a window of `height` rows on @LocalWindow's row, kept on screen.
int local_top(int vis) {
  // vis is the number of rows less one. Row 20 with vis 10 gives 15, held at 12 so that the last
  // row is 22. The inner max keeps the upper bound from falling under the lower one, which
  // std::clamp requires.
  return std::clamp(static_cast<int>(local_row()) - vis / 2, 2, std::max(2, 22 - vis));
}

bool accessible(int drive) {
  DriveEntry& entry = i_drive_table(drive);
  const int probe = ckdrive_open(drive);
  if (probe != 0 && probe != -1) return true;  // an empty floppy drive: asked for later
  // A measured value is kept in the drive table; one of 0 or less is measured anew at each call,
  // so a drive that gains room can be chosen later.
  if (entry.free <= 0) entry.free = disk_free(drive);
  if (entry.size <= 0) entry.size = disk_size(drive);
  return entry.free > 0 && entry.size > 0;
}

}  // namespace

void get_fixed(Project& project, int drive) {
  DriveEntry& entry = i_drive_table(drive);
  // Set ahead of the early returns, since settle_type in plan.cc calls here only while the flag is
  // clear.
  entry.drive_flags |= kDriveTypeSettled;
  if (entry.removable != -1) return;
  if (const std::int32_t assume = var(project, "@ASSUMEHARDDISK").integer_value; assume != 0) {
    entry.removable = assume < 0 ? 1 : 0;
    return;
  }
  console::cls();
  console::move(2, 18);
  console::wputs(console::tty_w, "  Please select the disk type of output disk %c:", 'A' + drive);
  console::move(10, 1);
  console::wputs(console::tty_w,
                 "  If you are installing onto a hard disk, RAM disk, or other NON-REMOVABLE\n");
  console::wputs(console::tty_w,
                 "  disk please select \"Hard Disk\".  If you are installing onto a 5.25\"\n");
  console::wputs(console::tty_w,
                 "  floppy diskette, 3.5\" microfloppy diskette, or other REMOVABLE disk\n");
  console::wputs(console::tty_w, "  please select \"Floppy Disk\".");
  std::vector<std::string> items = {"Hard Disk", "Floppy Disk"};
  // The index doubles as the removable value, 0 for Hard Disk and 1 for Floppy Disk, so the order
  // of the items must stay.
  const int chosen = console::select_m(items, 5, 33, 6, 47, 1, 0, false);
  if (chosen < 0) console::say_bye();
  result::answer({"menu",
                  std::string("disk type of output disk ") + static_cast<char>('A' + drive),
                  items[static_cast<std::size_t>(chosen)],
                  {}});
  entry.removable = static_cast<std::int16_t>(chosen);
  console::cls();
}

void get_out_drive(int& handle, Project& project) {
  std::array<bool, 26> offered{};
  for (int d = 0; d < 26; ++d) offered[d] = (i_drive_table(d).drive_flags & kDriveExists) != 0;
  Variable* target = read_target(handle, project, kDrive, false);
  if (target == nullptr) target = project.outdrive;
  const int current_letter = target->byte_value;
  for (int t; (t = block_token(handle, tok::kEndOutDrive, "end of file", true)) != kBlockOver;) {
    if (t == tok::kSuppress) {
      skip_white(handle);
      const int c = readch(handle, 1);
      const int letter = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
      if (letter < 'A' || letter > 'Z') {
        // The index below relies on expected() not returning: the character 1 would give -16.
        expected("%c as a parameter to %s", static_cast<char>(c), keyword_text(tok::kSuppress));
      }
      offered[static_cast<std::size_t>(letter - 'A')] = false;
    } else if (t == tok::kPrompt) {
      match(handle, "=");
      get_str(handle, project);
    } else if (execute_verb(handle, project, t, 1) == 0 && execute_if(handle, project, t) == 0) {
      unexpected("%s", token_text(t).c_str());
    }
  }
  if (use_last_block() != 0) return;
  std::vector<std::string> items;
  std::vector<char> letters;
  int first_current = 0;
  for (int d = 0; d < 26; ++d) {
    if (!offered[static_cast<std::size_t>(d)]) continue;
    char text[16];
    std::snprintf(text, sizeof text, "Drive %c:", 'A' + d);
    // Ends up at the last offered drive not above the current letter: with A, B, C, E offered and
    // D current it is index 2, C. If none qualifies the menu opens on its first item.
    if ('A' + d <= current_letter) first_current = static_cast<int>(items.size());
    items.emplace_back(text);
    letters.push_back(static_cast<char>('A' + d));
  }
  // Rows shown less one: four drives give 3 and rows 5 to 8; beyond 11 drives the list scrolls.
  const int vis = std::min(static_cast<int>(items.size()) - 1, 10);
  int top = 5, left = 34;
  if (local_row() != 0 || local_col() != 0) {
    top = local_top(vis);
    left = std::clamp(static_cast<int>(local_col()) - 5, 2, 67);
  }
  for (;;) {
    const int chosen = console::select_m(items, top, left, top + vis, left + 10,
                                         static_cast<int>(items.size()) - 1, first_current, false);
    if (chosen < 0) console::say_bye();
    const char letter = letters[static_cast<std::size_t>(chosen)];
    result::answer({"menu", "output drive", std::string(1, letter) + ":", {}});
    // Written before the drive is tested; a refused letter is replaced by the next choice, as the
    // loop ends only with an accessible drive or say_bye.
    target->byte_value = static_cast<std::uint8_t>(letter);
    get_fixed(project, letter - 'A');
    if (accessible(letter - 'A')) break;
    console::wputs(console::message_w, "You do not appear to have the minimum access rights to");
    console::wputs(console::message_w, "drive %c: which are required for installation.", letter);
    console::wputs(console::message_w, "%s", "");
    console::wputs(console::message_w,
                   "Press the [Esc] key to abort, any other key to continue...");
    if (console::put_message(console::message_w) == console::kEscKey) console::say_bye();
  }
  console::cls();
}

namespace {

// The answer in its normal form: upper case, one backslash before and
// after, no blanks around it.
std::string normal_dir(std::string answer) {
  answer = upper(answer);
  if (answer.empty()) answer = "\\";
  while (!answer.empty() && is_white(static_cast<unsigned char>(answer.back()))) answer.pop_back();
  if (answer.empty() || answer.back() != '\\') answer += '\\';
  std::size_t start = 0;
  while (start < answer.size() && is_white(static_cast<unsigned char>(answer[start]))) ++start;
  answer.erase(0, start);
  if (answer.front() != '\\') answer.insert(0, "\\");
  return answer;
}

}  // namespace

void get_subdir(int& handle, Project& project) {
  Variable* target = read_target(handle, project, kDir, true);
  if (target == nullptr) target = project.subdir;
  std::optional<std::string> fallback = target->string_value;
  std::string prompt;
  const bool ask = entry::read_block(handle, project, tok::kEndSubdir, prompt, [&] {
    // @Default is stored in the target at once, so it holds even when read_block says not to ask
    // and the function returns early.
    target->string_value = upper(get_str(handle, project));
    fallback = target->string_value;
  });
  if (!ask) return;
  std::string answer = "\\";
  // Only the text offered for editing is cut to 100 characters; the answer itself may run to
  // kEntryLength.
  if (fallback) answer = trim_dir(*fallback).value_or("\\").substr(0, kDefaultShown);
  if (answer.empty()) answer = "\\";
  entry::ask(prompt, " Please Enter The Subdirectory Name: ", answer, kEntryLength,
             console::kPathNoColon);
  target->string_value = normal_dir(answer);
  console::cls();
}

/*
 * Turns an optional path into a full DOS script path and opens it for reading, trying again after
 * each prompt until an open succeeds or a prompt ends the run. The path, its drive letter and a
 * flag live in one static object. The flag decides what a null path means, and together with the
 * drive it decides which prompt a failure brings. The first success also fixes the input drive,
 * and each success stores the path in @SCRIPTFILE.
 */
#include "install/core/opendata.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "install/console/dosprob.h"
#include "install/console/list.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/drive_table.h"
#include "install/core/var.h"
#include "platform/dos.h"

using console::cls;
using console::colors;
using console::dosprob;
using console::message_w;
using console::move;
using console::put_disk_request;
using console::say_bye;
using console::tty_w;
using console::wputs;

namespace {

struct OpenState {
  std::uint8_t opened = 0;
  std::string script_name;
  char script_drive = 0;
  std::optional<std::string> first_disk_label;
};

OpenState& state() {
  static OpenState s;
  return s;
}

void drop_trailing_backslash(std::string& dir) {
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
}

// The parts of a DOS path: drive ("X:"), directory (up to its last
// backslash), base name and extension (without its dot).
struct PathParts {
  std::string drive, dir, name, ext;
};

PathParts split_path(const std::string& path) {
  PathParts p;
  std::string rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    p.drive = rest.substr(0, 2);
    rest.erase(0, 2);
  }
  const auto slash = rest.find_last_of("\\/");
  if (slash != std::string::npos) {
    p.dir = rest.substr(0, slash + 1);
    rest.erase(0, slash + 1);
  }
  // The directory is already cut off, so a dot in it, as in \V1.0\SETUP, is not taken for the
  // start of an extension.
  const auto dot = rest.find_last_of('.');
  if (dot != std::string::npos) {
    p.ext = rest.substr(dot + 1);
    rest.erase(dot);
  }
  p.name = rest;
  return p;
}

std::string build_from_path(const char* path) {
  const PathParts p = split_path(upper(path));
  char letter = 0;
  if (!p.drive.empty()) {
    letter = p.drive[0];
    // Selecting the drive first makes getcwd(0) below answer for it, so X:NAME is resolved in the
    // current directory of X. The drive stays selected afterwards.
    dos::set_drive(letter - 'A');
  } else {
    letter = static_cast<char>('A' + dos::get_drive());
  }
  std::string dir = p.dir.empty() ? "\\" + dos::getcwd(0).value : p.dir;
  // The root "\" becomes empty here, so the join below gives one backslash, as in C:\INSTALL.DAT.
  drop_trailing_backslash(dir);
  state().script_drive = letter;
  return std::string(1, letter) + ":" + dir + "\\" + (p.name.empty() ? "INSTALL" : p.name) + "." +
         (p.ext.empty() ? "DAT" : p.ext);
}

std::string build_from_cwd() {
  std::string cwd =
      std::string(1, static_cast<char>('A' + dos::get_drive())) + ":\\" + dos::getcwd(0).value;
  drop_trailing_backslash(cwd);
  return cwd + "\\INSTALL.DAT";
}

// The first distribution disk must go back into the input drive.
void ask_first_disk(Project& project) {
  // The caller has checked that project.indrive is not null. This request leaves script_name
  // alone, so the same path is tried again.
  wputs(message_w, "Please remove the disk in drive %c:", project.indrive->byte_value);
  wputs(message_w, "and replace it with the disk labeled:");
  wputs(message_w, "%s", "");
  wputs(message_w, "%s", state().first_disk_label.value_or("").c_str());
  wputs(message_w, "%s", "");
  wputs(message_w, "Press the [Esc] key to abort");
  wputs(message_w, "Any other key to continue...");
  put_disk_request(message_w);
}

// The script is not where it was looked for: the user names the drive.
void ask_input_drive() {
  if (const auto text = dosprob()) {
    const int length = static_cast<int>(text->size());
    // Centres the text on 80 columns: 40 characters start at column 20.
    colors(1, (80 - length) / 2, *text, 0xCF);
  }
  std::vector<std::string> items;
  int current = 0;
  for (int i = 0; i < 26; ++i) {
    if ((i_drive_table(i).drive_flags & kDriveExists) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    // Ends on the last existing drive not above the one looked for: with B, C and E present and D
    // wanted, entry 1 (C) is preselected. If none qualifies, entry 0 stays.
    if (letter <= state().script_name[0]) current = static_cast<int>(items.size());
    items.push_back(std::string("Drive ") + letter + ":");
  }
  move(2, 12);
  wputs(tty_w, "INSTALL.EXE could not find the software you are installing.\n");
  move(4, 24);
  wputs(tty_w, "Please select the INPUT disk drive:");
  move(16, 1);
  wputs(tty_w, "\tThe INPUT disk drive is the disk drive (usually a floppy disk drive)\n");
  wputs(tty_w, "\tcontaining the first disk of the software you are now installing.\n");
  const int n = static_cast<int>(items.size());
  const int chosen =
      console::select_m(items, 7, 34, 7 + std::min(n - 1, 7), 45, n - 1, current, false);
  if (chosen < 0) say_bye();
  // Character 6 of "Drive E:" is the letter. Directory and name of the earlier path are dropped:
  // after D:\SUB\SETUP.DAT, choosing E looks for E:\INSTALL.DAT.
  state().script_name =
      std::string(1, items[static_cast<std::size_t>(chosen)][6]) + ":\\INSTALL.DAT";
  cls();
}

}  // namespace

std::uint8_t& opened() { return state().opened; }
const std::string& script_name() { return state().script_name; }
char script_drive() { return state().script_drive; }
std::optional<std::string>& first_disk_label() { return state().first_disk_label; }

int open_data(Project& project, const char* path) {
  auto& s = state();
  // The path is compared as given, so SETUP differs from the stored full path and is resolved
  // again. A null path after a first open keeps the stored one.
  if (!s.opened || (path != nullptr && s.script_name != path)) {
    s.script_name = path != nullptr ? build_from_path(path) : build_from_cwd();
  }
  int handle = -1;
  for (;;) {
    auto r = dos::open(s.script_name, dos::kOpenRead);
    if (r.ok()) {
      handle = r.value;
      break;
    }
    cls();
    // With input drive A, a failed A:\INSTALL.DAT asks for the disk, while a failed path on C
    // brings the drive menu.
    if (s.opened && project.indrive != nullptr && project.indrive->byte_value == s.script_drive) {
      ask_first_disk(project);
    } else {
      ask_input_drive();
    }
  }
  if (!s.opened) {
    if (project.indrive != nullptr)
      project.indrive->byte_value = static_cast<std::uint8_t>(s.script_name[0]);
    // Taken from the path that opened, because build_from_cwd sets no drive and the menu may have
    // replaced the one build_from_path set.
    s.script_drive = s.script_name[0];
    s.opened = 1;
  }
  // @SCRIPTFILE owns its text (its byte says so).
  Variable& file = var(project, "@SCRIPTFILE");
  file.string_value = s.script_name;
  file.byte_value = 1;
  return handle;
}

#include "install/transfer/s_openou.h"

#include <cctype>
#include <string>
#include <vector>

#include "install/console/dosprob.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/error.h"
#include "install/core/main.h"
#include "install/transfer/copy.h"
#include "platform/dos.h"

namespace {

constexpr std::size_t kMkpathBuffer = 200;  // the path, with its terminator
constexpr std::size_t kMaxLevels = 15;

void select_drive(int drive) {
  if (dos::get_drive() == drive) return;
  dos::set_drive(drive);
  if (dos::get_drive() == drive) return;
  using console::error_w;
  if (const auto text = console::dosprob()) console::wputs(error_w, "%s", text->c_str());
  console::wputs(error_w, "Unable to change to drive: %c:", 'A' + drive);
  console::put_error(error_w);
  bye();
}

std::vector<std::string> levels_of(std::string_view dir) {
  std::vector<std::string> levels;
  std::size_t start = 0;
  while (start <= dir.size()) {
    std::size_t end = dir.find('\\', start);
    if (end == std::string_view::npos) end = dir.size();
    if (end > start) levels.emplace_back(dir.substr(start, end - start));
    start = end + 1;
  }
  return levels;
}

}  // namespace

void mkpath(Project& project, int drive, std::string_view dir) {
  if (drive > 26) drive = std::toupper(drive) - 'A';
  select_drive(drive);
  std::string work(dir);
  if (!work.empty() && work.back() == '\\') work.pop_back();
  const std::vector<std::string> levels = levels_of(work);
  // A path the work buffer cannot hold is refused rather than cut short.
  if (work.size() >= kMkpathBuffer || levels.size() > kMaxLevels) {
    error("Unable to make new directory\nDirectory: %s", work.c_str());
  }
  dos::chdir("\\");
  for (const std::string& level : levels) {
    if (dos::chdir(level) == 0) continue;
    display_copy_progress(project, "Making: %s", level.c_str());
    if (dos::mkdir(level) != 0) {
      error("Unable to make new directory\nDirectory: %s", level.c_str());
    }
    if (dos::chdir(level) != 0) {
      error("Unable to change to new directory\nDirectory: %s", level.c_str());
    }
  }
}

#include "install/transfer/copy.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "install/console/screen.h"
#include "install/core/var.h"

namespace {

constexpr std::size_t kProgressText = 255;
constexpr std::size_t kColonColumn = 14;  // counted from 0

}  // namespace

void display_copy_progress(Project& project, const char* format, ...) {
  if (project.flags & kTerseFlag) return;
  std::string text(kProgressText + 1, '\0');
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(std::min(static_cast<std::size_t>(std::max(n, 0)), kProgressText));
  // Lines up the colons of successive lines in one column.
  const std::size_t colon = text.substr(0, kColonColumn).find(':');
  if (colon != std::string::npos) text.insert(0, kColonColumn - colon, ' ');
  text += '\n';
  console::sputs(text);
}

#include "tools/winprobe/winprobe.h"

#include <cctype>
#include <cstdint>

#include "platform/bios.h"
#include "platform/runtime.h"

namespace winprobe {
namespace {

constexpr int kMultiplex = 0x2F;
constexpr std::uint16_t kEnhancedModeCheck = 0x1600;
// The two AL answers that mean enhanced-mode Windows is not running; any
// other (a Windows version, 01h, FFh) means it is.
constexpr std::uint8_t kNotRunning = 0x00, kNotRunningToo = 0x80;

// The argument as the C runtime's atoi reads it: blanks, a sign, then the
// leading decimal digits.
long leading_number(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long n = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (n < 100000) n = n * 10 + (text[i] - '0');  // large enough to be "not 1"
  }
  return negative ? -n : n;
}

}  // namespace

int winprobe_main(const std::vector<std::string>& args) {
  const bool verbose = !args.empty() && leading_number(args[0]) == 1;
  bios::Regs regs;
  regs.ax = kEnhancedModeCheck;
  bios::int86(kMultiplex, regs);
  if (verbose) rt::out().printf("regs.h.al = %x\n", regs.al());
  const bool absent = regs.al() == kNotRunning || regs.al() == kNotRunningToo;
  return absent ? kNotEnhanced : kEnhanced;
}

}  // namespace winprobe

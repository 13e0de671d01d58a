// The names DOS keeps for its devices. Header-only, so that the library
// format's readers (which the disk tools share) know them without the
// virtual machine.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace dos {

// Is `name` (one component, any extension) a DOS device: CON, NUL, AUX,
// PRN, COM1-COM4, LPT1-LPT3 or CLOCK$? Such a name is never a file.
inline bool is_device_name(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kDevices = {
      "CON", "NUL", "AUX", "PRN", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  std::string base(name.substr(0, name.find('.')));
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::find(kDevices.begin(), kDevices.end(), base) != kDevices.end();
}

}  // namespace dos

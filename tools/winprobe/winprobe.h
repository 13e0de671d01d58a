// winprobe: tells through its exit code whether Windows is running in
// enhanced mode (the multiplex interrupt's installation check); with the
// argument 1 it also prints what the check answered.
#pragma once

#include <string>
#include <vector>

namespace winprobe {

inline constexpr int kNotEnhanced = 0;
inline constexpr int kEnhanced = 1;

int winprobe_main(const std::vector<std::string>& args);

}  // namespace winprobe

// treedel: deletes the files matching a pattern in a directory and all its
// subdirectories, removes the emptied subdirectories, then tries to remove
// the directory itself. It reports through its exit code only.
#pragma once

#include <string>
#include <vector>

namespace treedel {

inline constexpr int kRemoved = 0;       // the directory itself is gone
inline constexpr int kNotRemoved = 255;  // it is still there (or the command line was wrong)

// `treedel directory pattern`.
int treedel_main(const std::vector<std::string>& args);

}  // namespace treedel

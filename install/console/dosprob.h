// The text and class of the last DOS critical error: "Disk Error on Drive
// A: Drive not ready" and the like, for the caller's window. Bit 0 of the
// class flags says whether retrying can help.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace console {

// The description of the recorded critical error, which is then cleared;
// nothing when none was recorded. `flags`, when given, receives the class
// flags (0 when nothing was recorded).
std::optional<std::string> dosprob(std::uint16_t* flags = nullptr);

}  // namespace console

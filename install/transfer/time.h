// Date and time of an open file, as DOS packs them: date in the high 16
// bits, time in the low 16 bits.
#pragma once

#include <cstdint>

// The file's date and time, or 0 on failure.
std::uint32_t getfilet(int handle);

// Sets the file's date and time: 0, or −1 on failure.
int chgfilet(int handle, std::uint32_t datetime);

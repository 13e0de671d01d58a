// Immediate mode's completion bar. The copying itself is the file engine's
// (install/transfer/install.h), reached through install/script/engine.h.
#pragma once

#include <cstdint>

// The completion bar's counters: the script lines of the disk block being
// installed, and how many of them have been passed.
std::uint32_t& disk_total();
std::uint32_t& file_number();

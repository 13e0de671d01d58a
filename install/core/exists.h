// Does a file or directory exist, and how long is a file: answered by a DOS
// directory search, so hidden and system files count and wildcards match.
#pragma once

#include <cstdint>
#include <string_view>

// 1 when a search for normal, read-only, hidden, system, directory and
// archive entries finds `path`, else 0.
int exists(std::string_view path);

// Non-zero when `path` names a directory (a drive's root and "." included).
int dir_exists(std::string_view path);

// The length of the file `path` (normal, read-only, hidden and system
// files), or −1.
std::int32_t findsize(std::string_view path);

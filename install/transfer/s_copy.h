// Whole-file copies, by name and by handle, through the smart file layer:
// a full output disk is offered for retry, the copy keeps the source's date.
#pragma once

#include <cstdint>
#include <string_view>

// Copies the file `source` to `dest` (replacing it) with the source's date
// and time: the bytes copied, or −1 when the source does not exist or is
// the destination itself.
std::int32_t s_copy(std::string_view source, std::string_view dest);

// Copies from the input's current position to its end: the bytes copied.
std::int32_t s_copy_handles(int in, int out);

// Copies `count` bytes (−1: to the end) from the input's current position;
// gives the bytes copied, fewer when the input ends first.
std::int32_t s_copy_handles_len(int in, int out, std::int32_t count);

// The smart file layer: every file operation of the file engine goes through
// these wrappers around the DOS handle calls. A failure the user can repair
// is never returned: the DOS error text and a message are shown and the user
// retries or aborts (which ends the run). Opening output files is s_openou.h.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Reads up to buf.size() bytes; a short read is returned as it is. A failed
// read gives −1, or with `retry` set is offered for retry until it works.
int smart_read(int handle, std::span<std::uint8_t> buf, int retry);

// Writes all of `buf` to the file on `drive` (a letter or an index 0..25).
// When the disk fills up and has less room than the whole write, the run
// ends with the space message; otherwise the user may retry, which writes
// the bytes still to be written. Gives the bytes written by this call.
int smart_write(int drive, std::span<const std::uint8_t> buf, int handle);

// Closes the handle, retrying on demand; `name` names it in messages. 0.
int smart_close(int handle, std::string_view name);

// Moves to `offset` from the start (0), the current position (1) or the end
// (2), retrying on demand; gives the new position.
std::int32_t smart_seek(int handle, std::int32_t offset, int origin, std::string_view name);

// Opens with the run time's flags (rt::kO...) and permission (rt::kS...),
// retrying on demand; gives the handle.
int smart_open(std::string_view path, int mode, int permission);

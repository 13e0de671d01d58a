// The stored message that Alt+I shows at any key prompt. It is kept only in
// scrambled form: each byte is the exclusive-or of the text byte and the
// stored byte before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace console {

inline constexpr std::uint16_t kStoredMessageKey = 0x1700;  // Alt+I

// The message's lines, unscrambled.
std::vector<std::string> stored_message();
// Shows the message in error_w and waits for a key; does nothing when it is
// already showing.
void show_stored_message();

}  // namespace console

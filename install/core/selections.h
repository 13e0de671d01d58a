// The user's selections: the group set (letters) and the option set
// (16-bit numbers) of the Project record, with their four operations. The
// conditionals test them; the menu blocks and the built-ins fill them.
#pragma once

#include <cstddef>
#include <cstdint>

struct Project;

// Operations of `group` and `option`.
inline constexpr int kSetTest = 0, kSetAdd = 1, kSetRemove = 2, kSetEmpty = 3;
inline constexpr std::size_t kMaxGroups = 26;

// Tests (1 or 0), adds, removes or empties; the letter is upper-cased.
// Removing a letter moves the set's last letter into its place.
int group(Project& project, int letter, int operation);
// The same for option numbers; the set is kept newest first.
int option(Project& project, std::uint16_t number, int operation);

// 8.3 wildcards: the installer's own name matching (for library members and
// the file lists of a disk), applying a destination pattern to a name, and
// walking the files a DOS search pattern finds.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos.h"

// 1 when `name` holds "*" or "?", else 0.
int iswild(std::string_view name);

// 1 when the name and extension match the pattern's name and extension,
// without regard to case; 0 otherwise. A "*" makes the rest of its part
// "?" (and anything written after it is ignored); a "?" in a pattern
// shorter than its part stands for exactly one character.
int pattern_cmp(std::string_view pattern_name, std::string_view pattern_ext, std::string_view name,
                std::string_view ext);

// Applies the pattern to the found name: the pattern's directory, then its
// file part with "?" and "*" filled from the name. The result (at most 149
// characters) replaces `name`, which is returned.
std::string& expand_wild(std::string_view pattern, std::string& name);

// Gives the first file (an empty search record) or the next file that the
// search pattern in `path` matches (read-only, hidden, system and archive
// files too) and puts its name into `path` in place of the file part: 0.
// Non-zero when there is none (more).
int wildcard_search(std::string& path, dos::FindData& search);

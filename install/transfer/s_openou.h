// Output files and their directories: `mkpath` makes every missing level of
// an output directory.
#pragma once

#include <string_view>

struct Project;

// Makes the directory `dir` (beginning with a backslash) on `drive` (an
// index 0..25, or a letter), level by level from the root, showing
// "Making: %s" for each level it creates. Leaves the current drive and
// directory at the deepest level. A drive that cannot be selected or a level
// that cannot be made or entered ends the run.
void mkpath(Project& project, int drive, std::string_view dir);

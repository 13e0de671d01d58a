// Start-up registration: resets the reader and the tokenizer, clears the
// Project record, examines the drives and creates the built-in variables.
#pragma once

#include <cstdint>

struct Project;

// The DOS version, taken by `init`.
int osmajor();
int osminor();

void init(Project& project);

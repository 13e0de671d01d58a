// Opening the script: works out its full path, opens it, and while it
// cannot be found asks for the input drive (or, after a first open, for the
// first distribution disk). Also opens the script again for the later
// phases and for @Chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct Project;

// Opens the script and returns its DOS handle. `path` may be null: then the
// script last opened is opened again (or, the first time, INSTALL.DAT in
// the current directory).
int open_data(Project& project, const char* path);

// Set after the first successful open; cleared by `init`.
std::uint8_t& opened();
// Full path of the script `open_data` opens, and its drive letter.
const std::string& script_name();
char script_drive();

// Label of the first distribution disk (the statement compiler sets it);
// asked for when the script has to be read from that disk again.
std::optional<std::string>& first_disk_label();

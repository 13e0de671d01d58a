// Helpers on DOS path text: splitting a path into drive, directory, name and
// extension, making a path absolute against a directory, slashes, trailing
// backslashes and bounded copies. No directory searches (exists.h,
// install/transfer/wildcard.h); whole-file copies are the file engine's
// (install/transfer/s_copy.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Splits `path` into its parts; each output that is given receives one:
// the drive letter ("" when none), the directory (with a backslash in front
// and at the end, "" when none), the base name (at most 8 characters) and
// the extension (at most 3, without its ".").
void parse_file(std::string_view path, std::string* drive, std::string* dir, std::string* name,
                std::string* ext);

// Makes `path` absolute against the directory `base`: "." and ".."
// components at its start are resolved, a leading backslash keeps only the
// base's drive, "X:name" is taken against drive X's current directory. A
// path that already has a drive and a backslash is left alone. The result is
// cut to size − 1 characters. A component of three or more periods ends the
// run with a fatal error.
std::string& make_rel_abs(std::string& path, std::size_t size, std::string_view base);

// Every forward slash becomes a backslash.
std::string& fixslashes(std::string& text);

// A copy (at most 254 characters) of `dir` without its trailing backslash;
// a single character is kept as it is. None for none.
std::optional<std::string> trim_dir(std::optional<std::string_view> dir);

// Copies at most n − 1 characters of `text` into `dest`; gives the length.
std::size_t s_strncpy(std::string& dest, std::string_view text, std::size_t n);

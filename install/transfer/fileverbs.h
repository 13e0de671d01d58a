// What the script's file and directory verbs do once their arguments have
// been read: @CHDIR, @CHDRIVE, @CHMOD (@FILEATTR), @COPY, @DELETE, @MKDIR,
// @RENAME and @RMDIR, and their rows of the verb table, which read their
// arguments. Errors
// the file system reports are ignored, as the verbs promise; only the
// errors named below end the run.
#pragma once

#include <span>
#include <string_view>

#include "install/core/verb.h"

struct Project;

// Changes the current directory (one trailing backslash is dropped).
void verb_chdir(std::string_view dir);

// Selects the drive of `letter` (either case).
void verb_chdrive(char letter);

// For every file the pattern matches: each of R, H, S, A (either case) in
// `attributes` followed by "+" sets read-only, hidden, system or archive,
// followed by anything else clears it.
void verb_chmod(std::string_view pattern, std::string_view attributes);

// Copies every file the source pattern matches: to the name a destination
// pattern makes of the file's name, into a destination directory under its
// own name, or else to the destination itself.
void verb_copy(std::string_view source, std::string_view dest);

// Deletes every file the pattern matches.
void verb_delete(std::string_view pattern);

// Makes the directory with every missing level, quietly; a relative path
// is taken against the drive's current directory. The current drive and
// the drive's current directory are as they were afterwards. A directory
// that cannot be made ends the run.
void verb_mkdir(Project& project, std::string_view dir);

// Renames every file the source pattern matches to the name the new-name
// pattern makes of it, in the source's directory, unless a file of that
// name exists. A drive in the new name ends the run.
void verb_rename(std::string_view source, std::string_view new_name);

// Removes the directory (one trailing backslash is dropped).
void verb_rmdir(std::string_view dir);

// The file and directory verbs' rows of the verb table (install/core/verb.h).
std::span<const Verb> file_verbs();

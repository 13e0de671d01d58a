/*
 * Runs the script's file and directory verbs in two layers. A row of the verb table picks a
 * reader, which takes the arguments from the script and hands them to the verb_ function that does
 * the work through the DOS layer. The verbs that take a pattern share one search loop and act on
 * each match in turn. Results of the final DOS calls are dropped, so a file or directory that
 * refuses is passed over. Making a directory borrows the current drive and the project's terse
 * flag, and gives both back before it returns.
 */
#include "install/transfer/fileverbs.h"

#include <array>
#include <cctype>
#include <functional>
#include <optional>
#include <string>

#include "install/core/error.h"
#include "install/core/exists.h"
#include "install/core/getoken.h"
#include "install/core/readch.h"
#include "install/core/util.h"
#include "install/core/var.h"
#include "install/script/compile.h"
#include "install/transfer/s_copy.h"
#include "install/transfer/s_openou.h"
#include "install/transfer/wildcard.h"
#include "platform/dos.h"

namespace {

constexpr std::size_t kPathSize = 255;  // path buffers, with their terminator

struct AttributeLetter {
  char letter;
  std::uint8_t bit;
};
constexpr std::array<AttributeLetter, 4> kAttributeLetters = {{
    {'R', dos::kReadOnly},
    {'H', dos::kHidden},
    {'S', dos::kSystem},
    {'A', dos::kArchive},
}};

// The argument in upper case without one trailing backslash (a lone
// backslash stays).
std::string directory_argument(std::string_view dir) {
  std::string text = dos::upper(dir);
  if (text.size() > 1 && text.back() == '\\') text.pop_back();
  return text;
}

// Calls `fn` with the full path and the name of every file the pattern
// matches.
void for_each_match(std::string_view pattern,
                    const std::function<void(const std::string&, const std::string&)>& fn) {
  // The search reads the pattern from `path` and puts each match's full path there, while `found`
  // carries the search from one call to the next, so both live outside the loop. If the first
  // result is not 0, `fn` is not called at all.
  std::string path = dos::upper(pattern);
  dos::FindData found;
  while (wildcard_search(path, found) == 0) fn(path, found.name);
}

// Reads the drive back after setting it, because a drive that cannot be selected shows here only
// in the current drive being another one.
bool select_drive(int drive) {
  dos::set_drive(drive);
  return dos::get_drive() == drive;
}

// With hidden and archive set, "s+r+ a- H" gives system and read-only: S and R are set, A is
// cleared, and H, last with nothing behind it, is cleared too. Signs, blanks and other letters
// match no row and are passed over.
std::uint8_t apply_attributes(std::uint8_t attr, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    for (const AttributeLetter& a : kAttributeLetters) {
      if (a.letter != c) continue;
      const bool set = i + 1 < text.size() && text[i + 1] == '+';
      attr = static_cast<std::uint8_t>(set ? attr | a.bit : attr & ~a.bit);
    }
  }
  return attr;
}

// The full path of the current directory of the current drive.
std::string current_directory() {
  // The value has neither drive nor leading backslash, so both are put in front; if it cannot be
  // read, the drive's root is used.
  const auto cwd = dos::getcwd(0);
  return std::string(1, static_cast<char>('A' + dos::get_drive())) + ":\\" +
         (cwd.ok() ? cwd.value : std::string());
}

// Makes `path` (below the drive's root, a backslash first) on `drive` and
// puts back the drive's current directory and the current drive `original`.
void make_directory_and_return(Project& project, int drive, const std::string& path, int original) {
  // Only the terse bit is remembered, so a change to another flag while the path is made survives
  // the restore.
  const std::uint16_t terse = project.flags & kTerseFlag;
  project.flags |= kTerseFlag;
  if (!select_drive(drive)) {
    project.flags = static_cast<std::uint16_t>((project.flags & ~kTerseFlag) | terse);
    select_drive(original);
    return;
  }
  // Must be read while `drive` is current, since 0 asks for the current drive, and before mkpath
  // runs.
  const auto saved = dos::getcwd(0);
  if (!saved.ok()) error("execute_verb: Could not get current directory in @MkDir()");
  mkpath(project, drive, path);
  if (!select_drive(drive)) {
    error("execute_verb: Could not change to original drive %c in @MkDir()", 'A' + drive);
  }
  // The saved value has no leading backslash; in a root it is empty and the argument becomes a
  // lone backslash.
  if (dos::chdir("\\" + saved.value) != 0) {
    error("execute_verb: Could not change to original directory in @MkDir()");
  }
  if (!select_drive(original))
    error("execute_verb: Could not change to original drive in @MkDir()");
  project.flags = static_cast<std::uint16_t>((project.flags & ~kTerseFlag) | terse);
}

}  // namespace

void verb_chdir(std::string_view dir) { dos::chdir(directory_argument(dir)); }

void verb_chdrive(char letter) {
  dos::set_drive(std::toupper(static_cast<unsigned char>(letter)) - 'A');
}

void verb_chmod(std::string_view pattern, std::string_view attributes) {
  for_each_match(pattern, [&](const std::string& path, const std::string&) {
    const auto attr = dos::get_attr(path);
    if (attr.ok()) dos::set_attr(path, apply_attributes(attr.value, attributes));
  });
}

void verb_copy(std::string_view source, std::string_view dest) {
  std::string to = dos::upper(dest);
  // For a destination of blanks alone the search gives npos, and npos + 1 is 0, so the whole text
  // is erased.
  to.erase(to.find_last_not_of(" \t\r\n") + 1);
  const std::size_t slash = to.rfind('\\');
  const bool pattern = iswild(slash == std::string::npos ? to : to.substr(slash + 1)) != 0;
  // A root, "X:" and a name ending in a backslash are directories too.
  const bool into_directory = !pattern && dir_exists(to) != 0;
  for_each_match(source, [&](const std::string& path, const std::string& name) {
    std::string target = to;
    if (pattern) {
      target = name;
      expand_wild(to, target);
    } else if (into_directory) {
      // After "X:" no backslash is added: "C:NOT.DAT" lies in the drive's current directory,
      // "C:\NOT.DAT" would lie in its root.
      if (!target.empty() && target.back() != '\\' && target.back() != ':') target += '\\';
      target += name;
    }
    s_copy(path, target);
  });
}

void verb_delete(std::string_view pattern) {
  for_each_match(pattern, [](const std::string& path, const std::string&) { dos::unlink(path); });
}

void verb_mkdir(Project& project, std::string_view dir) {
  const std::string text = directory_argument(dir);
  const int original = dos::get_drive();
  int drive = original;
  std::string path = text;
  if (text.size() >= 2 && text[1] == ':') {
    drive = text[0] - 'A';
    path = text.substr(2);
  }
  path.erase(0, std::min(path.find_first_not_of(" \t"), path.size()));
  if (path.empty() || path[0] != '\\') {
    // Relative to the drive's current directory; the drive current before
    // stays current.
    if (!select_drive(drive)) {
      select_drive(original);
      return;
    }
    const auto cwd = dos::getcwd(0);
    // The drive is put back before the result is checked, so it is right even when the next line
    // ends the run.
    select_drive(original);
    if (!cwd.ok()) error("execute_verb: Couldn't get current directory in @MkDir()");
    // With A:\HOME current on A:, "NEW" becomes \HOME\NEW and "..\UP" becomes \UP.
    make_rel_abs(path, kPathSize, "\\" + cwd.value);
  }
  if (exists(std::string(1, static_cast<char>('A' + drive)) + ":" + path)) return;
  make_directory_and_return(project, drive, path, original);
}

void verb_rename(std::string_view source, std::string_view new_name) {
  std::string from = dos::upper(source);
  // Made absolute first so that the directory can be cut off: "*.TXT" in C:\DIR gives the target
  // directory "C:\DIR\".
  make_rel_abs(from, kPathSize, current_directory());
  const std::string target_dir = from.substr(0, from.rfind('\\') + 1);
  const std::string to = dos::upper(new_name);
  // Checked before the search, so no file has been renamed when this ends the run.
  if (to.size() >= 2 && to[1] == ':') error("Drive specified in second argument to @Rename()");
  for_each_match(from, [&](const std::string& path, const std::string& name) {
    std::string target = name;
    expand_wild(to, target);
    make_rel_abs(target, kPathSize, target_dir);
    // A new name without wildcards is the same for all matches, so once one file has it the rest
    // keep their names.
    if (!exists(target)) dos::rename(path, target);
  });
}

void verb_rmdir(std::string_view dir) { dos::rmdir(directory_argument(dir)); }

namespace {

// The verbs read their arguments here; what they do is above.

// The N string arguments of a verb's list, in upper case.
template <std::size_t N>
std::array<std::string, N> string_args(int handle, Project& project) {
  std::array<std::optional<std::string>, N> read;
  // The list of readers has a fixed length in each branch, so N must be 1 or 2.
  if constexpr (N == 1) {
    getfunction(handle, project, {string_arg(read[0])});
  } else {
    getfunction(handle, project, {string_arg(read[0]), string_arg(read[1])});
  }
  std::array<std::string, N> texts;
  for (std::size_t i = 0; i < N; ++i) texts[i] = upper(read[i].value_or(""));
  return texts;
}

// @CHDIR ( "dir" ) | @CHDIR "dir"
int chdir_verb(int handle, Project& project, int, int) {
  const int c = skip_white(handle);
  if (c == '(') {
    verb_chdir(string_args<1>(handle, project)[0]);
  } else {
    if (c != '"') expected("a directory");
    verb_chdir(upper(get_str(handle, project)));
  }
  return 1;
}

// @CHDRIVE ( letter ) | @CHDRIVE @drive-variable | @CHDRIVE letter
int chdrive_verb(int handle, Project& project, int, int) {
  // The three forms all leave their result in `letter`, which is checked once below; a digit such
  // as 5 is turned away there.
  const int c = skip_white(handle);
  int letter = 0;
  if (c == '(') {
    std::uint8_t arg = 0;
    getfunction(handle, project, {char_arg(arg)});
    letter = arg;
  } else if (c == '@') {
    const int t = get_token(handle);
    const Variable* v = t == tok::kName ? lookup_var(project, handle, token_string()) : nullptr;
    if (v != nullptr && v->kind == kDrive) {
      letter = v->byte_value;
    } else if (execute_if(handle, project, t) == 0) {
      unexpected("%s", token_text(t).c_str());
    }
  } else {
    letter = readch(handle, 1);
  }
  if (!is_letter(letter)) expected("a drive letter");
  verb_chdrive(static_cast<char>(letter));
  return 1;
}

// @CHMOD ( "pattern" , "attributes" ), also @FILEATTR
// @COPY ( "pattern" , "destination" )
// @RENAME ( "pattern" , "new name" )
template <void (*Body)(std::string_view, std::string_view)>
int two_string_verb(int handle, Project& project, int, int) {
  const auto a = string_args<2>(handle, project);
  Body(a[0], a[1]);
  return 1;
}

// @DELETE ( "pattern" )
// @RMDIR ( "dir" )
template <void (*Body)(std::string_view)>
int one_string_verb(int handle, Project& project, int, int) {
  Body(string_args<1>(handle, project)[0]);
  return 1;
}

// @MKDIR ( "dir" )
int mkdir_verb(int handle, Project& project, int, int) {
  verb_mkdir(project, string_args<1>(handle, project)[0]);
  return 1;
}

constexpr Verb kFileVerbs[] = {
    {tok::kChdir, chdir_verb},
    {tok::kChdrive, chdrive_verb},
    {tok::kChmod, two_string_verb<verb_chmod>},
    {tok::kCopy, two_string_verb<verb_copy>},
    {tok::kDelete, one_string_verb<verb_delete>},
    {tok::kMkdir, mkdir_verb},
    {tok::kRename, two_string_verb<verb_rename>},
    {tok::kRmdir, one_string_verb<verb_rmdir>},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const Verb> file_verbs() { return kFileVerbs; }

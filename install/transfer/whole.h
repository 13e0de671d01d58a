// Files written whole. A new file, an appended one and a copy are written
// under a temporary name in the directory of the file they will become
// (~DSnnnnn.$$$, five digits: a name DOS's 8.3 holds whose "~" and "$$$"
// no product file is given) and renamed over it only when complete, so an
// interruption at any moment leaves the old file (or none) under the real
// name, never part of the new one. The first time a run writes into a
// directory it removes the temporary files an interrupted run left there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace whole {

// Is `name` (a file name without a directory) one of the temporary names?
bool is_temp_name(std::string_view name);

// The directory part of `path`, with its trailing backslash ("C:" or ""
// when there is none).
std::string directory_of(std::string_view path);

// Creates a new temporary file in the directory of `path` (after removing
// the leftovers there): the handle, with the temporary file's path in
// `temp`, or −1 with the DOS error in `error`.
int create_beside(std::string_view path, std::string& temp, int& error);

// Puts the complete `temp` in the place of `path` in one step (a file
// already there is replaced): 0 or the DOS error.
int put_in_place(const std::string& temp, const std::string& path);

// Is there room on the drive of `path` for `bytes` more beside what is
// there? True when the drive cannot say.
bool room_for(std::string_view path, std::uint32_t bytes);

// Copies `source` to `dest` with its date, through a temporary file beside
// `dest`: false (nothing changed under `dest`) when it cannot be done.
bool copy_whole(const std::string& source, const std::string& dest);

// Removes a temporary file when the scope is left before `keep` (the run
// ending in the middle of a copy).
class Discard {
 public:
  explicit Discard(std::string temp) : temp_(std::move(temp)) {}
  Discard(const Discard&) = delete;
  Discard& operator=(const Discard&) = delete;
  ~Discard();
  void keep() { temp_.clear(); }

 private:
  std::string temp_;
};

// Forgets the directories already cleaned (a new run).
void reset();

}  // namespace whole

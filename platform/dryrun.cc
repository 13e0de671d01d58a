/*
 * Keeps one process-wide record of a simulated run: the actions noted so far, and the directories
 * and files that later calls must find as if they existed. Callers note an action and register the
 * name it made as separate steps, so the two have to be kept in agreement. Renames and deletions
 * rewrite the list, so that it shows the net effect rather than the steps in between.
 */
#include "platform/dryrun.h"

#include <algorithm>
#include <map>
#include <set>

namespace dryrun {
namespace {

struct DryRun {
  bool on = false;
  std::function<unsigned long()> line;
  std::vector<Action> actions;
  struct File {
    std::vector<unsigned char> data;
    bool real = false;  // a file of this name is on the drive
  };
  std::set<std::string> directories;
  std::map<std::string, File> files;
};

DryRun& state() {
  static DryRun s;
  return s;
}

}  // namespace

void set_active(bool on) {
  DryRun& s = state();
  s.on = on;
  s.actions.clear();
  s.directories.clear();
  s.files.clear();
}

bool active() { return state().on; }

void set_line_source(std::function<unsigned long()> source) { state().line = std::move(source); }

void note(std::string_view kind, std::string_view target, std::string_view detail) {
  DryRun& s = state();
  Action a{s.line ? s.line() : 0, std::string(kind), std::string(target), std::string(detail)};
  if (!s.actions.empty()) {
    // Only the newest entry is compared: the same action noted again after a different one gets a
    // second entry.
    const Action& last = s.actions.back();
    if (last.line == a.line && last.kind == a.kind && last.target == a.target &&
        last.detail == a.detail) {
      return;
    }
  }
  s.actions.push_back(std::move(a));
}

const std::vector<Action>& actions() { return state().actions; }

void made_directory(const std::string& path) { state().directories.insert(path); }
bool is_made_directory(const std::string& path) { return state().directories.contains(path); }

std::vector<unsigned char>& made_file(const std::string& path, bool real) {
  auto& f = state().files[path];
  // Making a file again empties its data, but once real it stays real until it is moved or
  // deleted.
  f = {{}, real || f.real};
  return f.data;
}

bool is_made_file(const std::string& path) { return state().files.contains(path); }
std::vector<unsigned char>& made_file_data(const std::string& path) {
  return state().files[path].data;
}

namespace {

// The "write" noted for a made file: the last one of that name.
std::vector<Action>::iterator write_of(const std::string& path) {
  auto& list = state().actions;
  auto it = std::find_if(list.rbegin(), list.rend(),
                         [&](const Action& a) { return a.kind == "write" && a.target == path; });
  // base() points one past the element a reverse iterator stands for, hence the step back.
  return it == list.rend() ? list.end() : std::prev(it.base());
}

}  // namespace

void moved_file(const std::string& from, const std::string& to, bool to_real) {
  DryRun& s = state();
  DryRun::File f = std::move(s.files[from]);
  s.files.erase(from);
  if (f.real) {
    note("rename", from, to);
  } else {
    // The old write goes before the new one is noted: a write of A.TMP moved to A.TXT leaves only
    // the write of A.TXT.
    if (auto it = write_of(from); it != s.actions.end()) s.actions.erase(it);
    note("write", to);
  }
  f.real = to_real;
  s.files[to] = std::move(f);
}

void deleted_file(const std::string& path) {
  DryRun& s = state();
  const bool real = s.files[path].real;
  s.files.erase(path);
  if (real) {
    note("delete", path);
  } else if (auto it = write_of(path); it != s.actions.end()) {
    s.actions.erase(it);
  }
}

}  // namespace dryrun

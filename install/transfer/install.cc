#include "install/transfer/install.h"

#include <vector>

#include "install/core/var.h"
#include "install/script/immediate.h"
#include "install/script/plan.h"
#include "install/script/requires.h"
#include "install/transfer/copy.h"
#include "install/transfer/flushram.h"
#include "install/transfer/s_openin.h"
#include "install/transfer/s_openou.h"
#include "install/transfer/s_read.h"

namespace {

struct InstallState {
  Project* static_project_pointer = nullptr;
  int in_handle = -1;
  bool library_open = false;
};

InstallState& state() {
  static InstallState s;
  return s;
}

void flush_all(Project& project) {
  flush_ram(project);
  empty_staging();
}

void close_library(const char* tag) {
  InstallState& s = state();
  if (!s.library_open) return;
  smart_close(s.in_handle, tag);
  copy_file(nullptr, nullptr, nullptr);
  s.library_open = false;
  s.in_handle = -1;
}

// Where the pass goes on after a file: the same place, or, after a split
// file, the disk of its last fragment.
struct Resume {
  DiskRecord* disk = nullptr;
  FileRecord* file = nullptr;    // the library (or file) holding the last fragment
  FileRecord* member = nullptr;  // the last fragment
};

void run_disk(Project& project, DiskRecord* disk, FileRecord* from, FileRecord* from_member,
              Resume& resume);

// The rest of a disk after the member (or standalone file) `member` of
// `file`, the library opened again when members follow.
void run_after(Project& project, DiskRecord* disk, FileRecord* file, FileRecord* member,
               Resume& resume) {
  if (member != file && member->next != nullptr) {
    run_disk(project, disk, file, member->next, resume);
  } else {
    run_disk(project, disk, file->next, nullptr, resume);
  }
}

// Decompresses one compressed file. When it was split, the pass's position
// has moved on to the disk of its last fragment: what the file passed over
// on the disks before is installed now, and the pass resumes there.
bool expand(Project& project, DiskRecord* disk, FileRecord* file, FileRecord& record,
            Resume& resume) {
  PassPosition& p = pass_position();
  p.project = &project;
  p.disk = disk;
  p.file = file;
  p.sub_file = &record;
  p.hops.clear();
  p.handle = -1;
  const int handle = state().in_handle;
  display_copy_progress(project, "Decompressing: %s", record.name.c_str());
  expand_member(project, disk, record, handle);
  if (p.hops.empty()) return false;
  std::vector<PassPosition::Hop> passed = {{disk, file, &record}};
  passed.insert(passed.end(), p.hops.begin(), p.hops.end() - 1);
  const PassPosition::Hop last = p.hops.back();
  state().in_handle = p.handle;
  state().library_open = last.file->kind() == kKindLibrary;
  copy_use_handle(p.handle);
  resume = Resume{last.disk, last.file, last.member};
  // Files listed after a fragment on its own disk (which diskpack never
  // lays out, but a script may): installed now, asking for that disk again.
  bool left_over = false;
  for (const auto& hop : passed) {
    if (hop.member->next != nullptr || hop.file->next != nullptr) left_over = true;
  }
  if (!left_over) return true;
  if (state().library_open)
    close_library("install 1");
  else if (state().in_handle != -1)
    smart_close(state().in_handle, "install 1");
  state().in_handle = -1;
  for (const auto& hop : passed) {
    Resume ignored;
    run_after(project, hop.disk, hop.file, hop.member, ignored);
  }
  // Back to the disk of the last fragment, its library opened again.
  resume.member = last.member;
  return true;
}

void compressed_file(Project& project, DiskRecord* disk, FileRecord* file, Resume& resume) {
  InstallState& s = state();
  close_library("install 1");
  flush_all(project);
  s.in_handle = smart_open_in(project, disk, *file, -1);
  const int handle = s.in_handle;
  if (expand(project, disk, file, *file, resume)) return;
  smart_close(handle, file->name);
  s.in_handle = -1;
}

// The members of an open library from `member` on. Gives true when a split
// file moved the pass to another disk.
bool run_members(Project& project, DiskRecord* disk, FileRecord* library, FileRecord* member,
                 Resume& resume) {
  InstallState& s = state();
  for (FileRecord* m = member; m != nullptr; m = m->next) {
    if (m->flags & kFileCompressed) {
      // A later fragment met here belongs to a split file that was skipped.
      if (m->fragment > 1) continue;
      flush_all(project);
      smart_open_in(project, disk, *m, s.in_handle);
      if (expand(project, disk, library, *m, resume)) return true;
    } else {
      s.in_handle = copy_file(&project, disk, m);
      if (s.in_handle == -1) s.library_open = false;
      flush_all(project);
    }
  }
  return false;
}

// Opens and scans a library; false when it has no members.
bool open_library(Project& project, DiskRecord* disk, FileRecord* library) {
  InstallState& s = state();
  close_library("install 1");
  s.in_handle = copy_file(&project, disk, library);
  if (library->members == nullptr || s.in_handle == -1) return false;
  s.library_open = true;
  return true;
}

// The rest of one disk's list from `from` (inside the library `from` from
// its member `from_member` when that is given). A split file leaves the
// position it reached in `resume`.
void run_disk(Project& project, DiskRecord* disk, FileRecord* from, FileRecord* from_member,
              Resume& resume) {
  InstallState& s = state();
  for (FileRecord* f = from; f != nullptr; f = f->next, from_member = nullptr) {
    if (from_member != nullptr) {
      if (open_library(project, disk, f) && run_members(project, disk, f, from_member, resume)) {
        return;
      }
      continue;
    }
    if (f->flags & kFileCompressed) {
      compressed_file(project, disk, f, resume);
      if (resume.disk != nullptr) return;
    } else if (f->kind() == kKindPlain && f->members == nullptr) {
      close_library("install 1");
      s.in_handle = copy_file(&project, disk, f);
    } else if (open_library(project, disk, f) &&
               run_members(project, disk, f, f->members, resume)) {
      return;
    }
  }
  close_library("install 2");
}

}  // namespace

void install(Project& project) {
  InstallState& s = state();
  s.static_project_pointer = &project;
  check_requires(project);
  s.in_handle = -1;
  s.library_open = false;
  OutputGuard guard;
  for (DiskRecord* disk = project.disks; disk != nullptr;) {
    Resume resume;
    run_disk(project, disk, disk->files, nullptr, resume);
    // After a split file: on with what follows its last fragment.
    while (resume.disk != nullptr) {
      disk = resume.disk;
      Resume next;
      if (s.library_open) {
        if (!run_members(project, disk, resume.file, resume.member->next, next)) {
          close_library("install 2");
          run_disk(project, disk, resume.file->next, nullptr, next);
        }
      } else {
        // The continuation was a file of its own, or its library was closed
        // to install what was left on the disks before.
        if (s.in_handle != -1) smart_close(s.in_handle, resume.file->name);
        s.in_handle = -1;
        run_after(project, disk, resume.file, resume.member, next);
      }
      resume = next;
    }
    disk = disk->next;
  }
  flush_all(project);
}

namespace {

// Marks the calls of immediate mode for the library reader and the copier.
class ImmediateScope {
 public:
  ImmediateScope() : was_(immediate_mode()) { immediate_mode() = true; }
  ImmediateScope(const ImmediateScope&) = delete;
  ImmediateScope& operator=(const ImmediateScope&) = delete;
  ~ImmediateScope() { immediate_mode() = was_; }

 private:
  bool was_;
};

}  // namespace

int immediate_open(Project& project, FileRecord& library) {
  ImmediateScope scope;
  return smart_open_in(project, nullptr, library, -1);
}

void immediate_install(Project& project, FileRecord& record, FileRecord* library, int handle) {
  ImmediateScope scope;
  OutputGuard guard;
  pass_position().project = &project;
  if (library != nullptr) {
    read_lib(project, &record, handle, library->name, library->name);
    return;
  }
  if (!(record.flags & kFileCompressed)) {
    copy_file(&project, nullptr, &record);
    return;
  }
  // A compressed file outside a library: a library of one member.
  FileRecord member = record;
  record.flags =
      static_cast<std::uint8_t>((record.flags & ~(kFileKindMask | kFileCompressed)) | kKindLibrary);
  member.flags = static_cast<std::uint8_t>((member.flags & ~kFileKindMask) | kKindMember);
  member.next = nullptr;
  const int file = smart_open_in(project, nullptr, record, -1);
  read_lib(project, &member, file, record.name, record.name);
  flush_all(project);
  smart_close(file, record.name);
}

void immediate_close(Project& project, int& handle) {
  ImmediateScope scope;
  OutputGuard guard;
  flush_all(project);
  copy_file(nullptr, nullptr, nullptr);
  if (handle != -1) smart_close(handle, "immediate");
  handle = -1;
}

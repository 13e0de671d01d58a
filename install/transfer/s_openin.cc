/*
 * Opens the inputs that planned records name and fills those records from the headers found there.
 * smart_open_in picks the treatment by the record's kind; for libraries and compressed plain files
 * it calls read_lib, which walks the headers with h_read and gives each to match_member. In
 * immediate mode the scan also installs what it matches, instead of only completing the plan.
 * get_in_handle moves a split file on to its next fragment and updates the pass position. All of
 * them share one static OpenIn, so only one input pass can be under way at a time.
 */
#include "install/transfer/s_openin.h"

#include <algorithm>

#include "install/console/dosprob.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/emem.h"
#include "install/core/error.h"
#include "install/core/util.h"
#include "install/core/var.h"
#include "install/script/plan.h"
#include "install/transfer/copy.h"
#include "install/transfer/flushram.h"
#include "install/transfer/newdisk.h"
#include "install/transfer/s_read.h"
#include "install/transfer/time.h"
#include "install/transfer/wildcard.h"
#include "platform/dos.h"
#include "platform/runtime.h"

namespace {

using transfer::SubFileHeader;

struct OpenIn {
  std::string path;  // "X:\NAME" of the input being opened, for messages too
  // The handle smart_open_in last settled on; in immediate mode a member is read through it. An
  // immediate scan by read_lib sets it back to -1 at its end.
  int saved_handle = -1;
  std::int32_t starting_offset = 0;
  bool immediate = false;
  FileRecord fragment;  // the continuation read in immediate mode
  PassPosition position;
  NextDiskReader next_disk;
  bool handed_over = false;
};

OpenIn& state() {
  static OpenIn s;
  return s;
}

char indrive(Project& project) { return static_cast<char>(project.indrive->byte_value); }

void retry_with_dos_text(const char* format, const std::string& path) {
  if (const auto text = console::dosprob()) console::wputs(console::retry_w, "%s", text->c_str());
  console::wputs(console::retry_w, format, path.c_str());
  console::put_retry(console::retry_w);
}

// Returns only with an open handle: each failed try puts up the retry box and the loop goes round
// again.
int open_input(const std::string& path) {
  for (;;) {
    const auto r = dos::open(path, dos::kOpenRead);
    if (r.ok()) return r.value;
    retry_with_dos_text("Unable to open input file: %s", path);
  }
}

// A plain file: its date, and its length as both lengths.
void measure_plain(FileRecord& record, int handle, const std::string& path) {
  std::uint32_t datetime = 0;
  // A date and time of 0 counts as a failed read and leads to another try.
  while ((datetime = getfilet(handle)) == 0) {
    retry_with_dos_text("WARNING: Unable to read file date/time information: %s", path);
  }
  record.datetime = datetime;
  // Seeking to the end gives the length. The handle must then go back to 0, or a copy would start
  // at the end of the file.
  const std::int32_t length = smart_seek(handle, 0, 2, path);
  record.size = record.stored_size = static_cast<std::uint32_t>(length);
  smart_seek(handle, 0, 0, path);
  record.data_offset = 0;
}

std::string without_trailing_dot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// The last-fragment bit is cleared before it is set from the header, so a record filled twice
// keeps no old value. kFileCompressed is only ever added here, which is why expand_entry clears it
// beforehand.
void fill_from_header(FileRecord& r, const SubFileHeader& h, std::uint32_t data_offset) {
  r.stored_size = h.stored_size;
  r.size = h.size;
  r.method = static_cast<std::uint8_t>(h.method);
  r.flags2 =
      static_cast<std::uint8_t>((r.flags2 & ~kFileLastFragment) |
                                ((h.flags & transfer::kLastFragment) ? kFileLastFragment : 0));
  r.fragment = h.fragment;
  if (r.method == kMethodCompressed) r.flags |= kFileCompressed;
  r.crc = h.crc;
  r.stored_crc = h.stored_crc;
  r.datetime = h.datetime;
  r.data_offset = data_offset;
}

// A member name becomes part of an output path only when it is a plain
// name: never a drive, a directory or dots that would leave the folder the
// script chose, nor a DOS device (CON, NUL.TXT ...), which no file may be
// named.
void check_plain_name(Project& project, const std::string& member, const std::string& libname) {
  if (transfer::is_plain_member_name(member)) return;
  error("Library member name is not a plain file name\nFile: %s\nLibrary : %c:\\%s", member.c_str(),
        indrive(project), libname.c_str());
}

// The output path of a record made from a wildcard entry for `member`.
std::string expanded_out_name(const FileRecord& wild, const std::string& member) {
  if (wild.flags & kFileOwnDrive) {
    std::string drive, dir;
    parse_file(wild.out_name, &drive, &dir, nullptr, nullptr);
    return drive + ":" + dir + member;
  }
  if (wild.out_name.empty()) return member;
  std::string dir;
  parse_file(wild.out_name, nullptr, &dir, nullptr, nullptr);
  if (dir.empty() || dir == "\\") return member;
  // Drops the leading backslash: the directory "\BIN\" and the member "A.TXT" give "BIN\A.TXT".
  return dir.substr(1) + member;
}

FileRecord expand_entry(const FileRecord& wild, const SubFileHeader& h, const std::string& member,
                        std::uint32_t data_offset) {
  FileRecord r = wild;
  r.next = nullptr;
  r.flags2 &= static_cast<std::uint8_t>(~kFileWildcard);
  // Turns the copied pattern into a member record. This must come before fill_from_header, which
  // sets kFileCompressed again if the header calls for it.
  r.flags = static_cast<std::uint8_t>((r.flags & ~(kFileKindMask | kFileCompressed)) | kKindMember |
                                      kFileCrcKnown);
  fill_from_header(r, h, data_offset);
  r.name = member;
  r.out_name = expanded_out_name(wild, member);
  if (wild.flags & kFileOwnDrive) r.flags |= kFileOwnDrive;
  return r;
}

// Installs a member found in immediate mode, at its data. A later fragment
// of a split file has been joined to its first one already.
void install_now(Project& project, FileRecord& record, int handle) {
  if ((record.flags & kFileCompressed) && record.fragment > 1) return;
  // A named record is installed after the scan has moved the handle on to another header, so its
  // data is sought again.
  smart_seek(handle, static_cast<std::int32_t>(record.data_offset), 0, state().path);
  if (record.flags & kFileCompressed) {
    flush_ram(project);
    empty_staging();
    display_copy_progress(project, "Decompressing: %s", record.name.c_str());
    expand_member(project, nullptr, record, handle);
  } else {
    copy_file(&project, nullptr, &record, handle);
  }
}

struct ScanResult {
  FileRecord* head;
  bool found = false;
};

// One header of the scan: matches it against the list. Gives false when the
// scan must stop here.
bool match_member(Project& project, ScanResult& scan, const SubFileHeader& h, int handle,
                  const std::string& libname) {
  OpenIn& s = state();
  const std::string member = without_trailing_dot(h.name);
  const std::string member_upper = upper(member);
  // Without an upper-case copy of every record's name: a library's members
  // are each held against all its records.
  const auto is_member = [&](const std::string& record) {
    return std::ranges::equal(member_upper, record, [](char a, char b) {
      return a == (b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : b);
    });
  };
  std::string name, ext;
  parse_file(member, nullptr, nullptr, &name, &ext);
  // h_read has just consumed the 41 header bytes, so the current position is where the data
  // starts. It is therefore not 0 for a member that was found, which lets check_all_found take 0
  // as missing.
  const auto data_offset = static_cast<std::uint32_t>(smart_seek(handle, 0, 1, s.path));
  FileRecord** link = &scan.head;
  // Goes through the whole list even after a match, since one member may serve several records.
  // `link` is the pointer that leads to `r`, so a new record can go in before `r` even at the
  // head.
  for (FileRecord* r = scan.head; r != nullptr; link = &r->next, r = r->next) {
    if (r->flags2 & kFileWildcard) {
      std::string pname, pext;
      parse_file(r->name, nullptr, nullptr, &pname, &pext);
      if (!pattern_cmp(pname, pext, name, ext)) continue;
      check_plain_name(project, member, libname);
      FileRecord made = expand_entry(*r, h, member, data_offset);
      if (s.immediate) {
        if ((made.flags & kFileCompressed) && made.fragment != 0) {
          error("Internal error: Split files in @Immediate mode");
        }
        install_now(project, made, handle);
        smart_seek(handle, static_cast<std::int32_t>(data_offset), 0, s.path);
      } else {
        // The plan owns the new record, as it owns those the script made.
        FileRecord* inserted = nullptr;
        ememnew(inserted, "read_lib");
        *inserted = made;
        // The new record goes just before the pattern, which stays for later members. With A.TXT
        // and then B.TXT in the library, *.TXT becomes A.TXT, B.TXT, *.TXT, so library order is
        // kept; unlink_wildcards removes the pattern after the scan.
        inserted->next = r;
        *link = inserted;
        link = &inserted->next;
      }
      continue;
    }
    // A compressed plain file takes its member whatever name the header gives.
    const bool plain_compressed = r->kind() == kKindPlain && (r->flags & kFileCompressed);
    if (!is_member(r->name) && !plain_compressed) continue;
    fill_from_header(*r, h, data_offset);
    if (r->out_name.empty()) {
      check_plain_name(project, member, libname);
      r->out_name = member;
    }
    // Wildcard matches do not set this, so in immediate mode a pattern alone does not end the scan
    // at its first match.
    scan.found = true;
  }
  return true;
}

// Works on the links rather than the records, so a pattern at the head needs no special case.
// After a removal `link` stays where it is, because the record that moved up may be a pattern too.
void unlink_wildcards(FileRecord*& head) {
  for (FileRecord** link = &head; *link != nullptr;) {
    if ((*link)->flags2 & kFileWildcard) {
      *link = (*link)->next;
    } else {
      link = &(*link)->next;
    }
  }
}

void check_all_found(Project& project, FileRecord* head, const std::string& libname) {
  for (FileRecord* r = head; r != nullptr; r = r->next) {
    if (r->data_offset == 0) {
      error("File expected but not found in library\nFile: %s\nLibrary : %c:\\%s", r->name.c_str(),
            indrive(project), libname.c_str());
    }
    if (r->kind() == kKindPlain) break;
  }
}

}  // namespace

bool& immediate_mode() { return state().immediate; }
bool& input_handed_over() { return state().handed_over; }
PassPosition& pass_position() { return state().position; }
void set_next_disk_reader(NextDiskReader reader) { state().next_disk = std::move(reader); }

void reset_s_openin() {
  OpenIn& s = state();
  s.path.clear();
  s.saved_handle = -1;
  s.starting_offset = 0;
  s.immediate = false;
  s.position = PassPosition{};
}

// Reads 4 bytes first and the other 37 only when those show the RR mark and the length 41. After a
// failure the header's method is 0; read_lib ignores the result and relies on that method to end
// its scan.
int h_read(int handle, SubFileHeader& header, const char* tag) {
  transfer::HeaderBytes bytes{};
  const auto first = dos::read(handle, std::span(bytes).first(4));
  if (!first.ok()) return 1;
  header = SubFileHeader{};
  header.method = 0;
  header.type = bytes[2];
  header.length = bytes[3];
  transfer::HeaderStatus status = transfer::HeaderStatus::kNoHeader;
  if (bytes[3] == transfer::kSubFileHeaderSize && bytes[0] == 'R' && bytes[1] == 'R') {
    const auto rest = dos::read(handle, std::span(bytes).subspan(4));
    status =
        rest.ok() ? transfer::decode_header(bytes, &header) : transfer::HeaderStatus::kTruncated;
  }
  if (status == transfer::HeaderStatus::kOk) return 0;
  header.method = 0;
  auto& out = rt::out();
  out.puts(transfer::header_message(status, header.type));
  out.puts("\nOperation aborted.\n");
  out.puts(tag);
  out.flush();
  return 1;
}

// The kind decides what follows: an uncompressed plain file is measured, a compressed one is
// scanned for its single member, and a library is scanned into its member records except in
// immediate mode. A member is only positioned, so its data_offset must have been filled by an
// earlier scan.
int smart_open_in(Project& project, const DiskRecord* disk, FileRecord& record, int handle) {
  OpenIn& s = state();
  s.path = std::string(1, indrive(project)) + ":\\" + record.name;
  if (disk != nullptr) new_in_disk(project, *disk);
  const std::uint8_t kind = record.kind();
  if (kind == kKindMember) {
    if (s.immediate) handle = s.saved_handle;
  } else {
    handle = open_input(s.path);
  }
  s.saved_handle = handle;
  const std::string path = s.path;
  if (kind == kKindPlain && !(record.flags & kFileCompressed)) {
    measure_plain(record, handle, path);
  } else if (kind == kKindLibrary) {
    if (s.immediate) return handle;
    if (record.members == nullptr) {
      console::wputs(console::tty_w, "Skipping Lib: %s\n", record.name.c_str());
      return -1;
    }
    FileRecord* head = read_lib(project, record.members, handle, record.name, path);
    if (head != record.members) record.members = head;
  } else if (kind == kKindPlain) {
    // The file's one member fills this record alone, not the records after it.
    FileRecord* const next = record.next;
    record.next = nullptr;
    read_lib(project, &record, handle, record.name, path);
    record.next = next;
  } else if (kind == kKindMember) {
    smart_seek(handle, static_cast<std::int32_t>(record.data_offset), 0, path);
  } else {
    error("Diagnostic error: s_open_in, error 1");
  }
  return handle;
}

// Outside immediate mode the scan starts at 0 and stops at the last member. In immediate mode it
// starts where the handle stands and wraps round at the end: with headers at 0, 100 and 250 in a
// file of 400 bytes, a start at 250 visits 250, 0 and 100, then stops on coming back to 250. A
// match with a named record ends it sooner.
FileRecord* read_lib(Project& project, FileRecord* list, int handle, const std::string& libname,
                     const std::string& path) {
  OpenIn& s = state();
  s.starting_offset = smart_seek(handle, 0, 1, path);
  const std::int32_t length = smart_seek(handle, 0, 2, path);
  if (length == 0) error("Library file has a length of 0\nLibrary name: %s", libname.c_str());
  std::int32_t at = 0;
  if (s.immediate && s.starting_offset != length) at = s.starting_offset;
  smart_seek(handle, at, 0, path);
  ScanResult scan{list};
  bool first = true;
  while (first || at != s.starting_offset) {
    first = false;
    SubFileHeader h;
    h_read(handle, h, "s_openin");
    const auto method = static_cast<std::uint8_t>(h.method);
    if (method != kMethodStored && method != kMethodCompressed && method != kMethodStored9) break;
    match_member(project, scan, h, handle, libname);
    // Summed in 64 bits because stored_size is a full 32-bit value from the header. With `at` 100
    // and 59 stored bytes the next header is at 100 + 41 + 59 = 200.
    const std::int64_t next =
        static_cast<std::int64_t>(at) + transfer::kSubFileHeaderSize + h.stored_size;
    if (next >= length) {
      if (!s.immediate) break;
      at = 0;
    } else {
      at = static_cast<std::int32_t>(next);
    }
    smart_seek(handle, at, 0, path);
    if (s.immediate && scan.found) break;
  }
  if (s.immediate) {
    FileRecord* r = scan.head;
    // Matches of a pattern were installed by match_member during the scan, so only a named record
    // at the head is left to install here.
    if (r != nullptr && !(r->flags2 & kFileWildcard) && scan.found)
      install_now(project, *r, handle);
    s.saved_handle = -1;
    return scan.head;
  }
  // The patterns must go before the check: the scan never fills their own data_offset, so they
  // would be reported as missing. A pattern that matched nothing thus disappears without an error.
  unlink_wildcards(scan.head);
  check_all_found(project, scan.head, libname);
  return scan.head;
}

// A header that fails to read leaves the record with method 0, which get_in_handle then turns down
// as not compressed.
std::int32_t read_f(int handle, FileRecord& record) {
  SubFileHeader h;
  h_read(handle, h, "join");
  const std::int32_t at = smart_seek(handle, 0, 1, "join");
  fill_from_header(record, h, static_cast<std::uint32_t>(at));
  return at;
}

namespace {

MemberExpander& member_expander() {
  static MemberExpander expander = nullptr;
  return expander;
}

}  // namespace

void set_member_expander(MemberExpander expander) { member_expander() = expander; }

void expand_member(Project& project, const DiskRecord* disk, FileRecord& record, int handle) {
  // Called without a null check, so set_member_expander must have run before the first compressed
  // member is installed.
  member_expander()(project, disk, record, handle);
}

// Needs the pass position's project to be set. Outside immediate mode the continuation is expected
// in the first file record of the plan's next disk; in immediate mode the next-disk reader
// supplies the handle and read_f the header. The pass position then moves to the new fragment, so
// the caller must not go on using what it read from there before.
int get_in_handle(int* handle, std::uint32_t* stored, std::uint32_t* uncompressed,
                  std::uint16_t* last) {
  OpenIn& s = state();
  PassPosition& p = s.position;
  Project& project = *p.project;
  if (*handle != -1) smart_close(*handle, "press");
  s.handed_over = true;
  FileRecord* f = nullptr;
  if (s.immediate) {
    if (!s.next_disk) error("Internal error: Split files in @Immediate mode");
    // Kept in the shared state rather than in a local, because the pass position's sub_file still
    // points at it after the return.
    s.fragment = FileRecord{};
    s.next_disk(project, s.fragment, handle);
    read_f(*handle, s.fragment);
    f = &s.fragment;
  } else {
    // Which file and which disk, so that the set's maker can mend it.
    const std::string file = p.sub_file != nullptr ? p.sub_file->name : "";
    const std::string from = p.disk != nullptr ? p.disk->label : "";
    p.disk = p.disk != nullptr ? p.disk->next : nullptr;
    FileRecord* library = p.disk != nullptr ? p.disk->files : nullptr;
    if (library == nullptr) {
      error("Split file %s goes on after disk \"%s\": the script defines no next disk",
            file.c_str(), from.c_str());
    }
    new_in_disk(project, *p.disk);
    *handle = smart_open_in(project, p.disk, *library, -1);
    // Taken only after smart_open_in, whose scan may have put a new record at the head of the
    // member list.
    f = library->members != nullptr ? library->members : library;
    if (*handle < 0) {
      error("Split file %s cannot go on: %s on disk \"%s\" cannot be opened", file.c_str(),
            library->name.c_str(), p.disk->label.c_str());
    }
    smart_seek(*handle, static_cast<std::int32_t>(f->data_offset), 0, s.path);
    p.hops.push_back({p.disk, library, f});
  }
  // Fragments count from 1, so the count doubles as the expected number: moving on from disk_count
  // 1 makes it 2, and the header must say fragment 2.
  ++p.disk_count;
  // A fragment that cannot follow: its handle is closed, so that the
  // decompressor's next read fails and ends the run.
  if (p.disk_count != f->fragment) {
    smart_close(*handle, "press");
    *handle = -1;
    console::wputs(console::error_w, "Error: Restoring split files out of order.");
    console::wputs(console::error_w, "This file contains fragement: %u", f->fragment);
    console::wputs(console::error_w, "Expecting fragement: %u", p.disk_count);
    console::put_error(console::error_w);
  }
  if (f->method != kMethodCompressed) {
    // The handle is already closed and -1 if the order check failed, so the test prevents a second
    // close.
    if (*handle != -1) smart_close(*handle, "press");
    *handle = -1;
    console::wputs(console::error_w, "Unknown compression technique");
    console::put_error(console::error_w);
    return 1;
  }
  *stored = f->stored_size;
  if (uncompressed != nullptr) *uncompressed = f->size;
  *last = (f->flags2 & kFileLastFragment) ? 1 : 0;
  p.sub_file = f;
  p.file = p.disk != nullptr ? p.disk->files : nullptr;
  p.handle = *handle;
  return 0;
}

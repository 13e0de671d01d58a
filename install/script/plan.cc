#include "install/script/plan.h"

#include <cstdio>
#include <optional>

#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/disksize.h"
#include "install/core/emem.h"
#include "install/core/error.h"
#include "install/core/getoken.h"
#include "install/core/opendata.h"
#include "install/core/readch.h"
#include "install/core/util.h"
#include "install/core/var.h"
#include "install/script/compile.h"
#include "install/script/engine.h"
#include "install/script/groups.h"
#include "install/script/immediate.h"
#include "install/script/outdrive.h"
#include "install/script/outpath.h"
#include "install/script/planout.h"
#include "install/script/requires.h"
#include "platform/dos.h"

namespace {

constexpr std::size_t kPathLimit = 500;  // characters an output path may hold

// The plan builder's state: the disk block and library being read.
struct PlanState {
  // While set, entries become members and wildcards are allowed. start_disk leaves it alone, which
  // lets continue_in_plan carry an open library into the new disk record.
  bool in_library = false;
  bool immediate = false;  // the disk being read is installed at once
  bool no_label = true;
  bool out_abs = false;  // the current @File entry used @OutAbs
  bool first_file_done = false;
  std::optional<std::string> pending_label;  // a dropped entry's output-disk label
  int file_in = -1;                          // the open library in immediate mode
  DiskRecord* disk = nullptr;                // the disk block being read
  FileRecord* library = nullptr;             // the library being read
  FileRecord* last = nullptr;                // the record the next one is chained after
  bool at_end = false;                       // parse_out ran into the end of the script
};

PlanState& state() {
  static PlanState s;
  return s;
}

bool requires_harddisk(Project& project) {
  return var(project, "REQUIRES_HARDDISK").integer_value != 0;
}

// An unknown type, -1, counts as removable too, so settle_type has to come before this test.
bool removable(int drive) { return i_drive_table(drive).removable != 0; }

void settle_type(Project& project, int drive) {
  if ((i_drive_table(drive).drive_flags & kDriveTypeSettled) == 0) get_fixed(project, drive);
}

OutputDisk* new_output_disk(const std::string& text, const char* tag) {
  OutputDisk* disk = nullptr;
  ememnew(disk, tag);
  disk->text = text;
  return disk;
}

void append_disk(Project& project, DiskRecord* disk) {
  DiskRecord** link = &project.disks;
  while (*link != nullptr) link = &(*link)->next;
  *link = disk;
}

// Takes the record out of the chain without freeing it; the callers free it afterwards, once
// nothing in the chain points to it.
void unlink_disk(Project& project, DiskRecord* disk) {
  for (DiskRecord** link = &project.disks; *link != nullptr; link = &(*link)->next) {
    if (*link == disk) {
      *link = disk->next;
      return;
    }
  }
}

// A new disk block: its record joins the plan.
void start_disk(Project& project) {
  auto& s = state();
  // Both start over with each block: end_disk insists on a label, and immediate is switched on
  // only by label_statement.
  s.no_label = true;
  s.immediate = false;
  s.last = nullptr;
  ememnew(s.disk, "get_disk disk");
  append_disk(project, s.disk);
}

// --- Output specifications ---------------------------------------------------------

void append_checked(std::string& path, std::string_view text) {
  path += text;
  if (path.size() > kPathLimit) error("String too long: parse_out");
}

// "@name" inside an output path: "@@", a directory variable, or a drive
// variable that overrides the output drive.
void out_variable(int handle, Project& project, std::string& path) {
  auto& s = state();
  const int t = get_token(handle);
  if (t == tok::kAtAt) return append_checked(path, "@");
  // Tokens other than a name give null and fall into the error below, which must not return, as v
  // is used right after it.
  Variable* v = t == tok::kName ? lookup_var(project, handle, token_string()) : nullptr;
  if (v == nullptr || (v->kind != kDir && v->kind != kDrive)) {
    unexpected("%s", t == tok::kEnd ? "end of file" : token_text(t).c_str());
  }
  if (v->kind == kDrive) {
    match(handle, ":");
    // The variable supplies a letter and a colon, so it can only begin a path: a drive variable
    // holding E gives E:.
    if (!path.empty()) error("output drive override must be first");
    path = std::string(1, static_cast<char>(v->byte_value)) + ":";
    return;
  }
  if (s.out_abs) unexpected("Subdirectory variable used with @OutAbs");
  std::string_view text = v->string_value ? std::string_view(*v->string_value) : "";
  if (!path.empty() && path.back() == '\\' && !text.empty() && text.front() == '\\') {
    text.remove_prefix(1);
  }
  append_checked(path, text);
}

bool is_path_char(int c) {
  static constexpr std::string_view kOthers = "$&#!%'`(){}_.-^~";
  return is_letter(c) || is_digit(c) || c == 0xFF ||
         (c > 0 && c < 0x80 && kOthers.find(static_cast<char>(c)) != std::string_view::npos);
}

// Reads the characters of the path; gives the output disk a quoted label
// named (or null).
OutputDisk* read_out_path(int handle, Project& project, FileRecord& record, std::string& path) {
  auto& s = state();
  OutputDisk* label = nullptr;
  for (;;) {
    int c = readch(handle, 1);
    if (c == kEndOfInput) {
      s.at_end = true;
      return label;
    }
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c == '"') {
      unreadch(c);
      record.out_label = get_str(handle, project);
      // A later label replaces an earlier one, and whatever path was read before it is discarded.
      if (label != nullptr) ememfree(label);
      label = new_output_disk(record.out_label, "parse_out");
      path.clear();
      match(handle, ":");
    } else if (c == '*') {
      if (s.out_abs) unexpected("* used with @OutAbs");
      std::string base, ext;
      // For README.TXT the pattern *.* gives README at the first star and, as the path then ends
      // in a dot, TXT at the second.
      parse_file(record.name, nullptr, nullptr, &base, &ext);
      append_checked(path, !path.empty() && path.back() == '.' ? ext : base);
    } else if (c == ':') {
      if (path.size() != 1) unexpected(":");
      append_checked(path, ":");
    } else if (c == '@') {
      unreadch(c);
      out_variable(handle, project, path);
    } else if (c == '\\') {
      if (path.empty() || path.back() != '\\') append_checked(path, "\\");
    } else if (is_path_char(c)) {
      append_checked(path, std::string(1, static_cast<char>(c)));
    } else {
      return label;
    }
  }
}

}  // namespace

// The members go before the record that leads to them, and each next pointer is read before its
// member is freed.
void release_record(FileRecord*& record) {
  if (record == nullptr) return;
  for (FileRecord* m = record->members; m != nullptr;) {
    FileRecord* next = m->next;
    ememfree(m);
    m = next;
  }
  ememfree(record);
}

void parse_out(int handle, Project& project, FileRecord& record) {
  auto& s = state();
  record.out_label.clear();
  if (s.pending_label) {
    record.out_label = *s.pending_label;
    s.pending_label.reset();
  }
  s.at_end = false;
  skip_white(handle);
  std::string path;
  OutputDisk* label = read_out_path(handle, project, record, path);
  // Complete the path: the output drive and the subdirectory unless given.
  if (path.size() < 2 || path[1] != ':') path.insert(0, std::string(1, out_letter(project)) + ":");
  if (path.size() < 3 || path[2] != '\\') path.insert(2, subdir_text(project));
  if (path.size() > kPathLimit) error("String too long: parse_out");
  const std::string home = std::string(1, out_letter(project)) + ":" + subdir_text(project);
  int drive = 0;
  if (path.compare(0, home.size(), home) == 0) {
    const std::string rest = path.substr(home.size());
    record.out_name = rest.empty() ? record.name : rest;
    record.flags &= static_cast<std::uint8_t>(~kFileOwnDrive);
    drive = drive_index(out_letter(project));
  } else {
    record.out_name = path;
    record.flags |= kFileOwnDrive;
    drive = drive_index(path[0]);
  }
  settle_type(project, drive);
  if (!s.at_end && removable(drive) && !requires_harddisk(project)) {
    process_label(record, drive, label);
  } else if (label != nullptr) {
    ememfree(label);  // the label names no output disk of a fixed drive
  }
}

// Makes the named output disk the drive's current one, which count_space then charges. Takes
// ownership of disk; null means no label was named, which changes nothing when the drive already
// has a current disk.
void process_label(FileRecord& record, int drive, OutputDisk* disk) {
  DriveEntry& entry = i_drive_table(drive);
  // The first file on a drive needs some disk to count against, so one is made with a default
  // label, for example INSTALL Drive A: first disk.
  if (disk == nullptr && entry.current_out == nullptr) {
    char text[40];
    std::snprintf(text, sizeof text, "INSTALL Drive %c: first disk", 'A' + drive);
    record.out_label = text;
    disk = new_output_disk(text, "process_label");
  }
  if (disk == nullptr) return;
  OutputDisk* found = entry.out_disks;
  while (found != nullptr && found->text != disk->text) found = found->next;
  // Labels are unique in a drive's list: a duplicate is freed and the existing disk is used, so
  // its planned bytes keep adding up in one place.
  if (found != nullptr) {
    ememfree(disk);
    disk = found;
  } else {
    // New disks go to the head of the list; undo_clause depends on that to find the one a clause
    // added.
    disk->next = entry.out_disks;
    entry.out_disks = disk;
  }
  entry.current_out = disk;
}

namespace {

// --- @File entries -----------------------------------------------------------------

// Size thresholds of the @Out family, in units of 1024 bytes.
struct OutClause {
  int token;
  std::int32_t threshold;
};
// In a single entry the thresholds must rise strictly, so of the first four tokens, all at 0, only
// one can be used and it comes first. @Out720K asks for 710 * 1024 = 727040 bytes.
constexpr OutClause kOutClauses[] = {
    {tok::kOut, 0},        {tok::kOut0K, 0},       {tok::kAppendTo, 0},  {tok::kOutAbs, 0},
    {tok::kOut128K, 128},  {tok::kOut360K, 350},   {tok::kOut512K, 512}, {tok::kOut720K, 710},
    {tok::kOut1M, 1000},   {tok::kOut1440K, 1430}, {tok::kOut5M, 5000},  {tok::kOut10M, 10000},
    {tok::kOut20M, 20000}, {tok::kOut30M, 30000},
};

const OutClause* out_clause(int token) {
  for (const auto& c : kOutClauses) {
    if (c.token == token) return &c;
  }
  return nullptr;
}

// The output drive must hold a disk whose size can be measured.
std::int32_t measured_size(int drive) {
  DriveEntry& entry = i_drive_table(drive);
  if (entry.size > 0) return entry.size;
  for (;;) {
    skip_info_error_message() = 1;
    entry.size = disk_size(drive);
    skip_info_error_message() = 0;
    if (entry.size >= 1) return entry.size;
    console::wputs(console::message_w,
                   "Please place a blank, formatted disk in drive %c:", 'A' + drive);
    console::wputs(console::message_w, "%s", "");
    console::wputs(console::message_w, "Press [Esc] to exit, any other key to continue...");
    console::put_disk_request(console::message_w);
  }
}

// What an @Out clause may have to undo.
struct OutSnapshot {
  std::string out_name, out_label;
  std::uint8_t own_drive;
  // Saved for all drives, since the clause's drive is not known until its path has been read.
  std::array<OutputDisk*, 26> lists, currents;
};

OutSnapshot take_snapshot(const FileRecord& record) {
  OutSnapshot snap{record.out_name,
                   record.out_label,
                   static_cast<std::uint8_t>(record.flags & kFileOwnDrive),
                   {},
                   {}};
  for (int d = 0; d < 26; ++d) {
    snap.lists[static_cast<std::size_t>(d)] = i_drive_table(d).out_disks;
    snap.currents[static_cast<std::size_t>(d)] = i_drive_table(d).current_out;
  }
  return snap;
}

void undo_clause(FileRecord& record, const OutSnapshot& snap, int drive) {
  DriveEntry& entry = i_drive_table(drive);
  OutputDisk* added = entry.out_disks;
  const OutputDisk* before = snap.lists[static_cast<std::size_t>(drive)];
  // One clause adds at most one disk, at the head of the list. It is freed before the old list
  // pointers come back, or it would be lost.
  if (added != nullptr && added != before) {
    entry.out_disks = added->next;
    ememfree(added);
  }
  for (int d = 0; d < 26; ++d) {
    i_drive_table(d).out_disks = snap.lists[static_cast<std::size_t>(d)];
    i_drive_table(d).current_out = snap.currents[static_cast<std::size_t>(d)];
  }
  record.out_name = snap.out_name;
  record.out_label = snap.out_label;
  record.flags = static_cast<std::uint8_t>((record.flags & ~kFileOwnDrive) | snap.own_drive);
}

// An @Out clause applies when the output disk is at least `threshold` KB;
// gives whether it did. Of several clauses the last that fits wins.
bool apply_out(int handle, Project& project, FileRecord& record, std::int32_t threshold) {
  const OutSnapshot snap = take_snapshot(record);
  parse_out(handle, project, record);
  const int drive = output_drive(project, record);
  const std::int64_t size = measured_size(drive);
  // A clause that fits has already overwritten the record, which makes the last one win. With
  // 1213952 bytes @Out and @Out720K (727040) fit, @Out1440K (1464320) is undone and the record is
  // back at the @Out720K path.
  if (size >= static_cast<std::int64_t>(threshold) * 1024) return true;
  undo_clause(record, snap, drive);
  return false;
}

struct EntryTests {
  bool groups = true, options = true;
  // Starts below 0 so that a first clause with threshold 0 counts as ascending.
  std::int32_t threshold = -1;
  int fit = 0;  // 0 no @Out clause yet, 1 one fits, -1 none fits
};

bool ends_entry(int t) {
  return t == tok::kFile || t == tok::kBeginLib || t == tok::kEndLib || t == tok::kEndDisk ||
         t == tok::kDisplay;
}

bool is_member(const FileRecord& record) { return record.kind() == kKindMember; }

// One clause of an @File entry; false when the token ends the entry.
bool file_clause(int handle, Project& project, FileRecord& record, EntryTests& tests, int t) {
  auto& s = state();
  if (const OutClause* clause = out_clause(t)) {
    if (clause->threshold <= tests.threshold) {
      unexpected("@Outxxx commands are not in ascending order");
    }
    tests.threshold = clause->threshold;
    if (t == tok::kAppendTo) record.flags |= kFileAppend;
    // Must precede apply_out, as the path reader rejects directory variables and * while this is
    // set.
    if (t == tok::kOutAbs) s.out_abs = true;
    // A clause that fits settles fit at 1, and a later one that does not fit leaves it there. Only
    // when none fits does -1 remain, and get_file drops the entry.
    if (apply_out(handle, project, record, clause->threshold)) {
      tests.fit = 1;
    } else if (tests.fit == 0) {
      tests.fit = -1;
    }
    return true;
  }
  switch (t) {
    case tok::kCrc: {
      const auto crc = static_cast<std::uint16_t>(get_long(handle, "@CRC", 0, 65535));
      if (is_member(record)) break;
      if (crc == 0) expected("CRC number");
      record.crc = record.stored_crc = crc;
      record.flags |= kFileCrcKnown;
      break;
    }
    case tok::kSize:
      record.size = record.stored_size =
          static_cast<std::uint32_t>(get_long(handle, "@Size", 0, 0x7FFFFFFF));
      break;
    case tok::kGroup: {
      const auto letters = get_text(handle);
      if (!letters || letters->empty()) expected("group letter(s)");
      // The letters AB pass when A or B is selected, but a second @Group clause has to pass as
      // well: once false, groups stays false. The text is read either way to keep the place in the
      // script.
      if (tests.groups) {
        bool any = false;
        for (char c : upper(*letters)) any = any || group(project, c, kSetTest) != 0;
        tests.groups = any;
      }
      break;
    }
    case tok::kOption: {
      const auto number = static_cast<std::uint16_t>(get_long(handle, "@Option", 0, 65535));
      if (tests.options) tests.options = option(project, number, kSetTest) != 0;
      break;
    }
    case tok::kSetMacro:
      match(handle, "=");
      if (skip_white(handle) != '"') expected("macro substitution text");
      get_str(handle, project);  // kept by nothing
      break;
    case tok::kDecompress:
      if (!is_member(record)) record.flags |= kFileCompressed;
      break;
    case tok::kOverwrite:
    case tok::kAskOverwrite:
    case tok::kNoOverwrite:
      record.overwrite = static_cast<std::int16_t>(t);
      break;
    default:
      if (ends_entry(t)) {
        // The token belongs to the disk block, so it goes back for disk_token to read.
        unget_token(t);
        return false;
      }
      if (t == tok::kEnd) unexpected("end of file");
      if (execute_if(handle, project, t) == 0) unexpected("%s", token_text(t).c_str());
  }
  return true;
}

// A record that is not installed leaves only its output-disk label, which
// the next entry takes over.
FileRecord* drop(FileRecord*& record) {
  if (!record->out_label.empty()) state().pending_label = record->out_label;
  release_record(record);
  return nullptr;
}

// Reads the input name of an @File entry into the record.
void read_file_name(int handle, Project& project, FileRecord& record) {
  const int c = skip_white(handle);
  if (c == kEndOfInput || !isfile(c)) expected("a file name");
  record.name = upper(get_fname(handle, project));
  if (!record.name.empty() && record.name.back() == '.') record.name.pop_back();
  const bool wild = record.name.find_first_of("?*") != std::string::npos;
  if (wild && !state().in_library) {
    error("Ambiguous filenames may only be used for files in a library");
  }
  if (wild) record.flags2 |= kFileWildcard;
  if (state().in_library) record.flags |= kKindMember | kFileCrcKnown;
}

}  // namespace

// @File name { @CRC n | @Size n | @Group letters | @Option n | @SetMacro = "text"
//            | @Decompress | @Overwrite | @AskOverwrite | @NoOverwrite
//            | @Out... spec | conditional }
FileRecord* get_file(int handle, Project& project) {
  auto& s = state();
  FileRecord* record = nullptr;
  ememnew(record, "get_file");
  record->overwrite = tok::kOverwrite;
  read_file_name(handle, project, *record);
  s.out_abs = false;
  EntryTests tests;
  while (file_clause(handle, project, *record, tests, get_token(handle))) {
  }
  if (tests.fit == -1) return drop(record);
  // Reached also without an @Out clause; the file then keeps its input name in the project's
  // directory.
  if (record->out_name.empty()) record->out_name = record->name;
  const int drive = output_drive(project, *record);
  settle_type(project, drive);
  // Runs before the group and option tests: if the first entry is dropped by them, drop() hands
  // its label on to the next one.
  if (!s.first_file_done) {
    if (removable(drive) && record->out_label.empty() && !requires_harddisk(project)) {
      process_label(*record, drive, nullptr);
    }
    s.first_file_done = true;
  }
  if (!tests.groups || !tests.options) return drop(record);
  return record;
}

namespace {

// --- Disk blocks -------------------------------------------------------------------

// Counts the bytes a planned record puts on its output drive or disk.
void count_space(Project& project, FileRecord& record) {
  // The two ways of stating space exclude each other: with project.required set, a nonzero size is
  // an error and nothing is counted.
  if (project.required != 0) {
    if (record.size != 0) {
      unexpected("@Size commands cannot be used when @Requires is specified");
    }
    return;
  }
  const int drive = output_drive(project, record);
  DriveEntry& entry = i_drive_table(drive);
  if (removable(drive) && !requires_harddisk(project)) {
    // Guarantees a current disk for the next line; with a null label process_label makes the
    // default one.
    if (entry.current_out == nullptr) process_label(record, drive, nullptr);
    entry.current_out->planned += record.size;
  } else {
    entry.required += record.size;
  }
}

void chain_record(FileRecord* record) {
  auto& s = state();
  // Take library L with members M1 and M2, then file F: M1 becomes L's members, since last is
  // still L; M2 follows M1; end_library sets last back to L, so F follows L. The second branch
  // starts an empty disk.
  if (s.in_library && s.last == s.library) {
    s.library->members = record;
  } else if (!s.in_library && s.disk->files == nullptr) {
    s.disk->files = record;
  } else {
    s.last->next = record;
  }
  s.last = record;
}

// Immediate mode: the record is installed now and forgotten.
void install_now(Project& project, FileRecord*& record) {
  auto& s = state();
  if (s.in_library) {
    engine().immediate_install(project, *record, s.library, s.file_in);
  } else if ((record->flags & kFileCompressed) != 0) {
    // A compressed file is a library of one member.
    record->flags = static_cast<std::uint8_t>((record->flags & ~(kFileKindMask | kFileCompressed)) |
                                              kKindLibrary);
    FileRecord* member = nullptr;
    // The record plays the library and this copy its member, so the ordinary member path can
    // install it. The copy is not hung under the record and is freed by itself.
    ememnew(member, "get_file");
    *member = *record;
    member->flags = static_cast<std::uint8_t>((member->flags & ~kFileKindMask) | kKindMember);
    int in = engine().immediate_open(project, *record);
    engine().immediate_install(project, *member, record, in);
    // A split file's next fragment took the input over (and closed it).
    if (engine().input_handed_over()) in = -1;
    engine().immediate_close(project, in);
    ememfree(member);
  } else {
    engine().immediate_install(project, *record, nullptr, -1);
  }
  release_record(record);
}

// The disk identity of the input drive, when it can be read.
std::optional<std::string> input_label(Project& project) {
  std::string label;
  const int letter = project.indrive->byte_value;
  if (letter == 0 || engine().read_id(static_cast<char>(letter), nullptr, nullptr, &label) <= 0) {
    return std::nullopt;
  }
  return label;
}

// The completion bar counts the script lines of the disk block: read ahead
// to @EndDisk and come back.
void count_disk_lines(int handle, Project& project) {
  Variable& tag = var(project, "COMPLETIONTAG");
  tag.integer_value = get_pos(handle);
  tag.label_line = script_line();
  tag.label_budget = max_script();
  {
    const SkippedText passing_over;
    for (int t; (t = get_token(handle)) != tok::kEndDisk;) {
      if (t == tok::kEnd) unexpected("EOF inside @DefineDisk block");
    }
  }
  disk_total() = script_line() - tag.label_line;
  file_number() = 0;
  // Position, line and budget are all put back; otherwise the block would be read again with the
  // line number and budget of its end.
  seek_script(handle, tag.integer_value);
  clr_readch();
  script_line() = tag.label_line;
  max_script() = tag.label_budget;
}

// @Label = "label"
void label_statement(int handle, Project& project, bool first_disk) {
  auto& s = state();
  match(handle, "=");
  s.disk->label = get_str(handle, project);
  if (first_disk && !first_disk_label()) first_disk_label() = s.disk->label;
  s.no_label = false;
  // Installing at once takes three things: @IMMEDIATE nonzero, no plan mode, and a disk in the
  // input drive whose identity equals the label, case aside. Otherwise the block is planned.
  if (var(project, "@IMMEDIATE").integer_value == 0 || plan_mode() != PlanMode::kNone) return;
  const auto id = input_label(project);
  if (!id || upper(*id) != upper(s.disk->label)) return;
  s.immediate = true;
  if (var(project, "@COMPLETIONBAR").integer_value != 0) count_disk_lines(handle, project);
}

// @BeginLib name
void begin_library(int handle, Project& project, int* caller_handle) {
  auto& s = state();
  if (s.in_library) unexpected("@BEGINLIB");
  FileRecord* library = nullptr;
  ememnew(library, "get_disk");
  library->overwrite = tok::kOverwrite;
  library->flags = kKindLibrary | kFileCrcKnown;
  const int c = skip_white(handle);
  if (c == kEndOfInput || !isfile(c)) expected("a library filename");
  std::string dir, name, ext;
  parse_file(upper(get_fname(handle, project)), nullptr, &dir, &name, &ext);
  if (ext.empty()) ext = "RED";
  library->name = dir + name + "." + ext;
  // Must come before in_library is set, or chain_record would treat the library as a member.
  if (!s.immediate) chain_record(library);  // chained as a file of the disk
  s.in_library = true;
  s.library = library;
  if (s.immediate) {
    s.file_in = engine().immediate_open(project, *library);
    if (caller_handle != nullptr) *caller_handle = s.file_in;
    return;
  }
  s.last = library;
}

// @EndLib
void end_library(Project& project) {
  auto& s = state();
  if (!s.in_library) unexpected("@ENDLIB");
  // An immediate library was never chained, so it is freed here; a planned one becomes last again,
  // so that the next file follows the library and not its last member.
  if (s.immediate) {
    engine().immediate_close(project, s.file_in);
    release_record(s.library);
  } else {
    s.last = s.library;
  }
  s.library = nullptr;
  s.in_library = false;
}

// @EndDisk: an installed disk leaves the plan.
void end_disk(Project& project) {
  auto& s = state();
  if (s.in_library) expected("@ENDLIB");
  if (s.no_label) expected("@LABEL");
  if (s.immediate) {
    unlink_disk(project, s.disk);
    ememfree(s.disk);
  }
  s.disk = nullptr;
}

// What the loops in get_disk and get_disk2 do next: read on, finish the block, stop because
// use_last_block took over, or return to the engine with a library member waiting to be read.
enum class DiskStep { kGoOn, kEndDisk, kHandedBack, kMemberReady };

// One token of a disk block. `continuation` is set while get_disk2 reads
// on for the next fragment of a split file.
DiskStep disk_token(int& handle, Project& project, bool continuation, int* caller_handle) {
  auto& s = state();
  const int t = block_token(handle, tok::kEndDisk, "end of file", false);
  if (t == kBlockOver) {
    if (use_last_block() != 0) return DiskStep::kHandedBack;
    end_disk(project);
    return DiskStep::kEndDisk;
  }
  switch (t) {
    case tok::kLabelKw:
      label_statement(handle, project, !continuation);
      break;
    case tok::kBeginLib:
      begin_library(handle, project, caller_handle);
      break;
    case tok::kEndLib:
      end_library(project);
      break;
    case tok::kFile: {
      // get_disk2 has an open library on the disk now in the drive to go on from. The @File goes
      // back so that it is read again once the engine returns to get_disk's loop.
      if (continuation && s.immediate && s.in_library) {
        unget_token(t);
        return DiskStep::kMemberReady;
      }
      FileRecord* record = get_file(handle, project);
      if (record == nullptr) break;
      if (s.immediate) {
        install_now(project, record);
      } else {
        count_space(project, *record);
        chain_record(record);
      }
      break;
    }
    case tok::kDisplay:
      if (!s.immediate) unexpected("@DISPLAY");
      get_display(handle, project);
      break;
    default:
      if (execute_if(handle, project, t) == 0) unexpected("%s", token_text(t).c_str());
  }
  return DiskStep::kGoOn;
}

}  // namespace

void get_disk(int& handle, Project& project) {
  // A split file installed from this block reaches its next fragment by
  // reading on in the script.
  engine().set_next_disk_reader([&handle](Project& p, FileRecord& fragment, int* in_handle) {
    get_disk2(handle, p, fragment, *in_handle);
  });
  start_disk(project);
  while (disk_token(handle, project, false, nullptr) == DiskStep::kGoOn) {
  }
}

// The rest of the disk block being installed is planned instead, in a
// disk record of its own with the same label; an open library goes on as
// a planned library.
void continue_in_plan(Project& project) {
  auto& s = state();
  // Both are read before start_disk replaces the disk and clears immediate.
  DiskRecord* old = s.disk;
  const bool was_immediate = s.immediate;
  start_disk(project);
  if (old != nullptr) {
    s.disk->label = old->label;
    s.no_label = old->label.empty();
    // Files already installed leave nothing to plan, so the old immediate record goes; a planned
    // one stays in the chain.
    if (was_immediate) {
      unlink_disk(project, old);
      ememfree(old);
    }
  }
  // The open library was never chained, so a planned copy replaces it. It starts without members:
  // with last at the library, chain_record hangs the next entry under it.
  if (s.in_library && was_immediate) {
    FileRecord* library = nullptr;
    ememnew(library, "get_disk");
    library->name = s.library->name;
    library->flags = s.library->flags;
    library->overwrite = s.library->overwrite;
    release_record(s.library);
    s.library = library;
    s.disk->files = s.last = library;
  }
}

void get_disk2(int& handle, Project& project, FileRecord&, int& in_handle) {
  continue_in_plan(project);
  for (;;) {
    switch (disk_token(handle, project, true, &in_handle)) {
      case DiskStep::kMemberReady:
        return;
      case DiskStep::kEndDisk:
      case DiskStep::kHandedBack:  // the statements after it jump on
        // The split file still lacks its next fragment, so the script has to offer another disk
        // block; its end is an error. The new block starts as planned and can turn immediate at
        // its @Label.
        if (!compile_to_next_disk(handle, project)) unexpected("end of file");
        before_disk(project);
        start_disk(project);
        break;
      case DiskStep::kGoOn:
        break;
    }
  }
}

// Needed before another script is read, since the state is static: start_disk leaves
// first_file_done, pending_label and the library fields as they are.
void reset_plan_builder() { state() = PlanState{}; }

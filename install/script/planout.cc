/*
 * Renders a compiled Project as readable text or as JSON. Each form has a table of section
 * routines that plan_text or plan_json calls in order, and both draw on the same helpers, so they
 * agree on names, rules and space figures. The data comes from the project's records, from the
 * global drive table and from the list of dry-run actions. Text held in code page 437 is converted
 * to UTF-8 on its way out. The space section is not a pure read: it measures the drives first,
 * which updates the drive table.
 */
#include "install/script/planout.h"

#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include "install/core/getoken.h"
#include "install/core/var.h"
#include "install/script/directives.h"
#include "install/script/outpath.h"
#include "install/script/plan.h"
#include "install/script/requires.h"
#include "platform/cp437.h"
#include "platform/dryrun.h"

namespace {

// --- Facts shared by both forms ------------------------------------------------------

const char* overwrite_rule(const FileRecord& f) {
  switch (f.overwrite) {
    case tok::kAskOverwrite:
      return "ask";
    case tok::kNoOverwrite:
      return "never";
    default:
      return "always";
  }
}

// The result is already UTF-8, so JSON callers pass it to quoted and not to dos_text, which would
// convert it a second time. A null variable or one without a string gives an empty text.
std::string text_of(const Variable* v) {
  return v != nullptr && v->string_value ? cp437::to_utf8(*v->string_value) : "";
}

// The byte holds the letter itself, and 0 means that no drive is set, which gives an empty text.
std::string letter_of(const Variable* v) {
  return v != nullptr && v->byte_value != 0 ? std::string(1, static_cast<char>(v->byte_value)) : "";
}

// Every planned file with the library it is in (null for a file of its own).
void for_each_file(const DiskRecord& disk,
                   const std::function<void(const FileRecord&, const FileRecord*)>& fn) {
  // A library is passed along with its members but never as a file itself, so a library without
  // members leaves no trace in either form.
  for (const FileRecord* f = disk.files; f != nullptr; f = f->next) {
    if (f->kind() != kKindLibrary) {
      fn(*f, nullptr);
      continue;
    }
    for (const FileRecord* m = f->members; m != nullptr; m = m->next) fn(*m, f);
  }
}

// The drives the plan puts files on, with their free space measured and
// the bytes of files that will be overwritten counted.
std::vector<int> space_drives(Project& project) {
  short_drive(project);  // measures free space and counts overwritten bytes
  std::vector<int> drives;
  // The drive's index in the table: 'C' - 'A' is 2. An unset letter of 0 gives -65, which matches
  // no drive in the loop.
  const int out = project.outdrive->byte_value - 'A';
  for (int d = 0; d < 26; ++d) {
    const DriveEntry& e = i_drive_table(d);
    if ((e.drive_flags & kDriveExists) == 0) continue;
    // When the script states a requirement, the output drive is listed even if no file bytes are
    // booked on it.
    if (e.required > 0 || (project.required != 0 && d == out)) drives.push_back(d);
  }
  return drives;
}

// A stated requirement replaces the sum of the file sizes. A script with @Requires 33768 is
// therefore measured against that number and not against what its files add up to.
std::uint64_t needed_on(const Project& project, int drive) {
  return project.required != 0 ? project.required : i_drive_table(drive).required;
}

// Three things must hold together: no stated requirement, a removable drive, and REQUIRES_HARDDISK
// at 0. For such a drive the text form reports this in place of a verdict on the total.
bool checked_one_by_one(Project& project, int drive) {
  return project.required == 0 && i_drive_table(drive).removable != 0 &&
         var(project, "REQUIRES_HARDDISK").integer_value == 0;
}

// Relies on the free and overwritten figures that short_drive left in the table, so space_drives
// has to run first, as both space sections see to. An exact fit counts as enough: 32768 free and
// 1000 overwritten cover 33768 but not 33769.
bool enough(Project& project, int drive) {
  const DriveEntry& e = i_drive_table(drive);
  // Widening to signed 64 bits keeps the sum from wrapping and lets a negative value compare as
  // negative.
  return static_cast<std::int64_t>(e.free) + static_cast<std::int64_t>(e.overwritten) >=
         static_cast<std::int64_t>(needed_on(project, drive));
}

// Shared by the AUTOEXEC.BAT and CONFIG.SYS sections. Any mode without a case of its own reads as
// "screen".
const char* mode_name(std::int16_t mode) {
  switch (mode) {
    case kModeOverwrite:
      return "overwrite";
    case kModeAskOverwrite:
      return "ask";
    case kModeDiskProto:
      return "prototype";
    default:
      return "screen";
  }
}

const char* set_kind_name(std::int16_t kind) {
  return kind == kSetAppend ? "append" : kind == kSetPrepend ? "prepend" : "replace";
}

// --- JSON ----------------------------------------------------------------------------

std::string quoted(std::string_view utf8) {
  std::string out = "\"";
  // The bytes are read as unsigned, so the parts of a multi-byte UTF-8 character, all 0x80 or
  // above, do not fall into the control range and are copied as they are.
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// For text still in code page 437, such as file names and labels. Text from text_of goes to quoted
// directly.
std::string dos_text(std::string_view text) { return quoted(cp437::to_utf8(text)); }
std::string optional_text(const std::string& text) {
  // An absent text becomes a bare null, not an empty string, so a reader of the JSON can test for
  // it.
  return text.empty() ? "null" : dos_text(text);
}
const char* boolean(bool b) { return b ? "true" : "false"; }

// "key": value pairs joined into an object.
class JsonObject {
 public:
  // The value goes in as it is and has to be finished JSON already: strings through quoted or
  // dos_text, lists through array. The key is quoted here. Keys are not checked for duplicates and
  // keep the order of the calls.
  JsonObject& add(std::string_view key, const std::string& value) {
    if (!body_.empty()) body_ += ", ";
    body_ += quoted(key) + ": " + value;
    return *this;
  }
  // Callers convert to exactly std::uint64_t or std::int64_t, since a narrower integer would fit
  // several overloads equally well and not compile.
  JsonObject& add(std::string_view key, std::uint64_t n) { return add(key, std::to_string(n)); }
  JsonObject& add(std::string_view key, std::int64_t n) { return add(key, std::to_string(n)); }
  // The explicit std::string matters. A bare const char* converts to bool more readily than to
  // std::string, so without it this overload would call itself without end. Callers must not pass
  // a string literal alone as a value for the same reason.
  JsonObject& add(std::string_view key, bool b) { return add(key, std::string(boolean(b))); }
  std::string str() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

// The indent is that of the items, and the closing bracket sits two columns further left, so it
// must be at least two characters long. With four spaces the bracket lands in column two, under
// the section's key.
std::string array(const std::vector<std::string>& items, const char* indent) {
  if (items.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += indent + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
  }
  return out + std::string(indent).substr(2) + "]";
}

std::string json_project(Project& project) {
  return JsonObject()
      .add("name", quoted(text_of(project.name_var)))
      .add("version", quoted(text_of(project.version_var)))
      .add("outdrive", quoted(letter_of(project.outdrive)))
      .add("subdir", quoted(text_of(project.subdir)))
      .add("required", std::uint64_t{project.required})
      .add("verify", (project.flags & kVerifyFlag) != 0)
      .add("terse", (project.flags & kTerseFlag) != 0)
      .str();
}

std::string json_groups(Project& project) {
  std::vector<std::string> letters;
  // Each group letter becomes a string of its own, so "ac" gives "a" and "c".
  for (char c : project.groups) letters.push_back(quoted(std::string(1, c)));
  return array(letters, "    ");
}

std::string json_options(Project& project) {
  std::vector<std::string> numbers;
  for (auto n : project.options) numbers.push_back(std::to_string(n));
  return array(numbers, "    ");
}

std::string json_file(Project& project, const FileRecord& f, const FileRecord* library) {
  JsonObject o;
  o.add("name", dos_text(f.name))
      .add("library", library ? dos_text(library->name) : "null")
      .add("out", dos_text(output_path(project, f)))
      .add("out_label", optional_text(f.out_label))
      .add("size", std::uint64_t{f.size})
      .add("overwrite", quoted(overwrite_rule(f)))
      .add("append", (f.flags & kFileAppend) != 0)
      .add("compressed", (f.flags & kFileCompressed) != 0)
      .add("wildcard", (f.flags2 & kFileWildcard) != 0);
  // A member of a library shows null even when its known flag is set, as it is after @CRC 0 on a
  // member.
  o.add("crc", (f.flags & kFileCrcKnown) != 0 && library == nullptr ? std::to_string(f.crc)
                                                                    : std::string("null"));
  return o.str();
}

std::string json_disks(Project& project) {
  std::vector<std::string> disks;
  for (const DiskRecord* d = project.disks; d != nullptr; d = d->next) {
    std::vector<std::string> files;
    for_each_file(*d, [&](const FileRecord& f, const FileRecord* library) {
      files.push_back(json_file(project, f, library));
    });
    // Put together by hand so that the files start on a line of their own. Items at eight columns
    // make the array close at six, level with the "files" key.
    disks.push_back("{\"label\": " + dos_text(d->label) +
                    ",\n      \"files\": " + array(files, "        ") + "}");
  }
  return array(disks, "    ");
}

// The project is unused; the parameter is there because the routine must fit the section table.
// The same holds for json_actions and its text counterparts.
std::string json_output_disks(Project&) {
  std::vector<std::string> out;
  for (int drive = 0; drive < 26; ++drive) {
    const DriveEntry& e = i_drive_table(drive);
    for (const OutputDisk* o = e.out_disks; o != nullptr; o = o->next) {
      out.push_back(JsonObject()
                        .add("drive", quoted(std::string(1, static_cast<char>('A' + drive))))
                        .add("label", dos_text(o->text))
                        .add("planned", std::uint64_t{o->planned})
                        .add("current", o == e.current_out)
                        .str());
    }
  }
  return array(out, "    ");
}

std::string json_space(Project& project) {
  std::vector<std::string> out;
  // The list is built once, before the first pass, and building it measures the space. The figures
  // read in the loop are therefore fresh.
  for (int d : space_drives(project)) {
    const DriveEntry& e = i_drive_table(d);
    out.push_back(JsonObject()
                      .add("drive", quoted(std::string(1, static_cast<char>('A' + d))))
                      .add("required", std::uint64_t{needed_on(project, d)})
                      .add("free", std::int64_t{e.free})
                      .add("overwritten", std::uint64_t{e.overwritten})
                      .add("checked_per_disk", checked_one_by_one(project, d))
                      .add("enough", enough(project, d))
                      .str());
  }
  return array(out, "    ");
}

std::string json_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> items;
  for (const auto& t : texts) items.push_back(dos_text(t));
  return array(items, "      ");
}

std::string json_autoexec(Project& project) {
  // JSON keeps the key with null when there is no plan for the file, while the text form leaves
  // the section out. CONFIG.SYS is handled alike.
  if (project.autoexec == nullptr) return "null";
  const AutoexecPlan& p = *project.autoexec;
  std::vector<std::string> sets;
  for (const SetDirective& d : p.sets) {
    sets.push_back(JsonObject()
                       .add("kind", quoted(set_kind_name(d.kind)))
                       .add("name", dos_text(d.name))
                       .add("values", json_texts(d.values))
                       .str());
  }
  return JsonObject()
      .add("mode", quoted(mode_name(p.mode)))
      .add("verbose", (p.plan_flags & kPlanVerbose) != 0)
      .add("path", json_texts(p.path_nodes))
      .add("sets", array(sets, "      "))
      .add("verbatim", json_texts(p.verbatim))
      .str();
}

std::string json_config(Project& project) {
  if (project.config == nullptr) return "null";
  const ConfigPlan& p = *project.config;
  // A setting of 0 means that the script did not ask for one, so it is written as null.
  const auto number = [](std::uint16_t n) { return n != 0 ? std::to_string(n) : "null"; };
  return JsonObject()
      .add("mode", quoted(mode_name(p.mode)))
      .add("verbose", (p.plan_flags & kPlanVerbose) != 0)
      .add("files", number(p.files))
      .add("buffers", number(p.buffers))
      .add("lastdrive", p.lastdrive != 0 ? quoted(std::string(1, p.lastdrive)) : "null")
      .add("devices", json_texts(p.devices))
      .str();
}

std::string json_actions(Project&) {
  std::vector<std::string> out;
  for (const dryrun::Action& a : dryrun::actions()) {
    out.push_back(JsonObject()
                      .add("line", std::uint64_t{a.line})
                      .add("action", quoted(a.kind))
                      .add("target", dos_text(a.target))
                      .add("detail", optional_text(a.detail))
                      .str());
  }
  return array(out, "    ");
}

// --- Text ----------------------------------------------------------------------------

void text_project(Project& project, std::string& out) {
  out += "Plan for " + text_of(project.name_var) + " " + text_of(project.version_var) + "\n";
  out += "Output: " + letter_of(project.outdrive) + ":" + text_of(project.subdir) + "\n";
  if (project.required != 0) {
    out += "Requires: " + std::to_string(project.required) + " bytes\n";
  }
}

void text_choices(Project& project, std::string& out) {
  out += "Groups: " + (project.groups.empty() ? std::string("(none)") : project.groups) + "\n";
  out += "Options:";
  if (project.options.empty()) out += " (none)";
  for (auto n : project.options) out += " " + std::to_string(n);
  out += "\n";
}

void text_disks(Project& project, std::string& out) {
  int number = 0;
  for (const DiskRecord* d = project.disks; d != nullptr; d = d->next) {
    out += "\nDisk " + std::to_string(++number) + " \"" + cp437::to_utf8(d->label) + "\"\n";
    for_each_file(*d, [&](const FileRecord& f, const FileRecord* library) {
      out += "  " + (library ? cp437::to_utf8(library->name) + ": " : std::string()) +
             cp437::to_utf8(f.name) + " -> " + cp437::to_utf8(output_path(project, f));
      if (!f.out_label.empty()) out += " on \"" + cp437::to_utf8(f.out_label) + "\"";
      out += ", " + std::to_string(f.size) + " bytes, overwrite " + overwrite_rule(f);
      if ((f.flags & kFileAppend) != 0) out += ", appended";
      if ((f.flags & kFileCompressed) != 0) out += ", compressed";
      out += "\n";
    });
  }
  // Since the count goes up with each disk, 0 here means an empty chain, and the plan says so in
  // words.
  if (number == 0) out += "\nNo disks: nothing to install.\n";
}

void text_output_disks(Project&, std::string& out) {
  // The lines are gathered first so that the heading appears only if some drive has an output
  // disk.
  std::string lines;
  for (int drive = 0; drive < 26; ++drive) {
    for (const OutputDisk* o = i_drive_table(drive).out_disks; o != nullptr; o = o->next) {
      lines += "  " + std::string(1, static_cast<char>('A' + drive)) + ": \"" +
               cp437::to_utf8(o->text) + "\", " + std::to_string(o->planned) + " bytes\n";
    }
  }
  if (!lines.empty()) out += "\nOutput disks\n" + lines;
}

void text_space(Project& project, std::string& out) {
  const auto drives = space_drives(project);
  if (drives.empty()) return;
  out += "\nSpace\n";
  for (int d : drives) {
    const DriveEntry& e = i_drive_table(d);
    out += "  " + std::string(1, static_cast<char>('A' + d)) + ": needs " +
           std::to_string(needed_on(project, d)) + " bytes, has " + std::to_string(e.free) +
           " free and " + std::to_string(e.overwritten) + " in files to be overwritten: ";
    // The disk-by-disk test comes first, so a drive checked that way gets no verdict based on its
    // total.
    out += checked_one_by_one(project, d) ? "checked disk by disk\n"
           : enough(project, d)           ? "enough\n"
                                          : "NOT ENOUGH\n";
  }
}

// Finishes a heading line begun by the caller, as in "AUTOEXEC.BAT (ask, changes listed)".
void text_mode(std::int16_t mode, std::uint8_t flags, std::string& out) {
  out += std::string(" (") + mode_name(mode) +
         ((flags & kPlanVerbose) != 0 ? ", changes listed" : "") + ")\n";
}

void text_autoexec(Project& project, std::string& out) {
  if (project.autoexec == nullptr) return;
  const AutoexecPlan& p = *project.autoexec;
  out += "\nAUTOEXEC.BAT";
  text_mode(p.mode, p.plan_flags, out);
  for (const auto& node : p.path_nodes) out += "  PATH gets " + cp437::to_utf8(node) + "\n";
  for (const SetDirective& d : p.sets) {
    out += std::string("  SET ") + cp437::to_utf8(d.name) + " " + set_kind_name(d.kind) + ":";
    for (const auto& v : d.values) out += " " + cp437::to_utf8(v);
    out += "\n";
  }
  for (const auto& line : p.verbatim) out += "  line " + cp437::to_utf8(line) + "\n";
}

void text_config(Project& project, std::string& out) {
  if (project.config == nullptr) return;
  const ConfigPlan& p = *project.config;
  out += "\nCONFIG.SYS";
  text_mode(p.mode, p.plan_flags, out);
  if (p.files != 0) out += "  FILES at least " + std::to_string(p.files) + "\n";
  if (p.buffers != 0) out += "  BUFFERS at least " + std::to_string(p.buffers) + "\n";
  if (p.lastdrive != 0) out += std::string("  LASTDRIVE at least ") + p.lastdrive + "\n";
  for (const auto& d : p.devices) out += "  DEVICE=" + cp437::to_utf8(d) + "\n";
}

// What a dry-run action is called in the text form, and the word that
// joins its detail.
struct ActionWords {
  const char* kind;
  const char* says;
  const char* joins;
};
// The kind must match the action's kind exactly. An empty joining word puts the detail straight
// after the target with no space between them.
constexpr ActionWords kActionWords[] = {
    {"write", "write", ""},
    {"delete", "delete", ""},
    {"rename", "rename", " to "},
    {"mkdir", "make directory", ""},
    {"rmdir", "remove directory", ""},
    {"attrib", "set attributes of", " to "},
    {"date", "set the date of", ""},
    {"run", "run", " "},
    {"setenv", "set", ""},
};

void text_actions(Project&, std::string& out) {
  if (dryrun::actions().empty()) return;
  out += "\nActions the run would take (none was taken)\n";
  for (const dryrun::Action& a : dryrun::actions()) {
    // The first row of the table is the fallback, so a kind that is not listed is described as
    // "write".
    const ActionWords* w = &kActionWords[0];
    for (const ActionWords& each : kActionWords) {
      if (a.kind == each.kind) w = &each;
    }
    out += "  line " + std::to_string(a.line) + ": " + w->says + " " + cp437::to_utf8(a.target);
    if (!a.detail.empty()) out += w->joins + cp437::to_utf8(a.detail);
    out += "\n";
  }
}

// The sections, in order. A new section is one routine in each table.
using TextSection = void (*)(Project&, std::string&);
constexpr TextSection kTextSections[] = {text_project,      text_choices, text_disks,
                                         text_output_disks, text_space,   text_autoexec,
                                         text_config,       text_actions};

// The routine must return a complete JSON value, because plan_json writes it after the key
// unchanged.
struct JsonSection {
  const char* key;
  std::string (*value)(Project&);
};
constexpr JsonSection kJsonSections[] = {
    {"project", json_project},           {"groups", json_groups},
    {"options", json_options},           {"disks", json_disks},
    {"output_disks", json_output_disks}, {"space", json_space},
    {"autoexec", json_autoexec},         {"config", json_config},
    {"actions", json_actions},
};

}  // namespace

// Returns a reference to one setting for the whole process, so callers both read it and assign
// through it. It stays as set until someone puts it back.
PlanMode& plan_mode() {
  static PlanMode mode = PlanMode::kNone;
  return mode;
}

std::string plan_text(Project& project) {
  std::string out;
  // The sections append to one string and bring their own headings and blank lines, so one that
  // has nothing to say can simply leave the text untouched.
  for (auto section : kTextSections) section(project, out);
  return out;
}

// Takes the project by non-const reference because a section passes it on to short_drive. A comma
// follows each section but the last, which keeps the object valid JSON when the table grows.
std::string plan_json(Project& project) {
  std::string out = "{\n";
  for (std::size_t i = 0; i < std::size(kJsonSections); ++i) {
    out += "  " + quoted(kJsonSections[i].key) + ": " + kJsonSections[i].value(project);
    out += i + 1 < std::size(kJsonSections) ? ",\n" : "\n";
  }
  return out + "}\n";
}

/*
 * Makes sure the right disk is in a drive before files are read from it or written to it. Both
 * requests loop: read DISK.ID, compare it with the project's product and version and the wanted
 * label, tell the user what is wrong, wait, and read again, since the disk may have been changed
 * meanwhile. The output side also checks free space and can turn a blank or foreign disk into the
 * wanted one by writing a new DISK.ID. It remembers the last output label between calls, and marks
 * a disk as prepared once accepted, which changes how that disk is asked for and checked later.
 */
#include "install/transfer/newdisk.h"

#include "install/console/dosprob.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/disksize.h"
#include "install/core/error.h"
#include "install/core/hooks.h"
#include "install/core/readch.h"
#include "install/core/var.h"
#include "install/script/plan.h"
#include "install/script/requires.h"
#include "install/transfer/s_read.h"
#include "platform/dos.h"
#include "platform/result.h"
#include "platform/runtime.h"

using console::bell;
using console::dosprob;
using console::error_w;
using console::message_w;
using console::put_disk_request;
using console::put_error;
using console::put_retry;
using console::retry_w;
using console::wputs;

namespace {

constexpr int kLineLimit = 255;

void strip_trailing_white(std::string& line) {
  while (!line.empty() && is_white(static_cast<unsigned char>(line.back()))) line.pop_back();
}

bool same_nocase(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

// Gives a reference, so the empty fallback is static and outlives the call. A null variable and
// one without a string both read as empty text.
const std::string& text_of(const Variable* v) {
  static const std::string kNone;
  return v != nullptr && v->string_value ? *v->string_value : kNone;
}

void ring_if(Project& project, const char* bell_variable) {
  if (var(project, bell_variable).integer_value != 0) bell();
}

// The disk identity file cannot be read: retry or abort.
void ask_retry_read(Project& project, char drive, const DiskRecord& disk) {
  std::uint16_t flags = 0;
  if (const auto text = dosprob(&flags)) wputs(retry_w, "%s", text->c_str());
  wputs(retry_w, "Unable to read disk ID file \"%c:\\DISK.ID\"", drive);
  // With bit 0 clear the drive itself is not blamed, so the user is told that this is the wrong
  // disk. With it set, the text from dosprob stands as the explanation.
  if ((flags & 1) == 0) {
    wputs(retry_w, "The disk in drive %c: is not the Master Distribution Disk", drive);
    wputs(retry_w, "\"%s\" or a complete copy", disk.label.c_str());
  }
  wputs(retry_w, "Please place the distribution disk labeled");
  wputs(retry_w, "\"%s\" in drive %c:", disk.label.c_str(), drive);
  ring_if(project, "@INDISKBELL");
  put_retry(retry_w);
}

}  // namespace

// The strings are collected locally and handed over together at the end, so a failed read leaves
// the caller's three strings as they were.
int read_id(char letter, std::string* product, std::string* version, std::string* label) {
  const std::string path = std::string(1, letter) + ":\\DISK.ID";
  auto opened = dos::open(path, dos::kOpenRead);
  if (!opened.ok()) return -1;
  std::string lines[3];
  int result = 1;
  for (auto& line : lines) {
    if (readstr(line, kLineLimit, opened.value) <= 0) {
      // Leaves the loop instead of returning, so that the handle is still closed below.
      result = -1;
      break;
    }
    strip_trailing_white(line);
    if (line.empty()) {
      result = -1;
      break;
    }
  }
  dos::close(opened.value);
  if (result < 0) return -1;
  if (product) *product = lines[0];
  if (version) *version = lines[1];
  if (label) *label = lines[2];
  return 1;
}

int new_in_disk(Project& project, const DiskRecord& disk) {
  if (const std::int16_t answer = usr_14(project); answer != 0) return answer;
  const char drive = static_cast<char>(project.indrive->byte_value);
  const std::string& name = text_of(project.name_var);
  const std::string& version = text_of(project.version_var);
  // The tests go from product to version to label, so the user hears about the broadest mismatch
  // first. A wrong product or version shows an error and then the request below; a wrong label
  // alone goes straight to the request.
  for (;;) {
    std::string id_product, id_version, id_label;
    if (read_id(drive, &id_product, &id_version, &id_label) < 0) {
      ask_retry_read(project, drive, disk);
      // ask_retry_read has already prompted the user, so the ordinary request below is skipped.
      continue;
    }
    if (!same_nocase(id_product, name)) {
      wputs(error_w, "The disk in drive %c: contains files for", drive);
      wputs(error_w, "the product: \"%s\"", id_product.c_str());
      put_error(error_w);
    } else if (!same_nocase(id_version, version)) {
      wputs(error_w, "The version of the disk in drive %c: is: \"%s\"", drive, id_version.c_str());
      wputs(error_w, "The version of \"%s\" which is now being installed is: \"%s\"", name.c_str(),
            version.c_str());
      put_error(error_w);
    } else if (same_nocase(id_label, disk.label)) {
      result::disk_inserted("input", drive, disk.label);
      return 0;
    }
    result::disk_asked("input", drive, disk.label);
    ring_if(project, "@INDISKBELL");
    wputs(message_w, "Please place the Master Distribution Disk labeled");
    wputs(message_w, "\"%s\" version: %s in drive %c:", disk.label.c_str(), version.c_str(), drive);
    wputs(message_w, "Press the [Esc] key to abort, any other key to continue...");
    put_disk_request(message_w);
  }
}

namespace {

struct OutState {
  char drive = 0;
  // Points at the text inside an OutputDisk and does not own it, so that list entry must stay
  // alive between calls.
  const std::string* label = nullptr;  // text of the drive's current output disk
};

OutState& out_state() {
  static OutState s;
  return s;
}

// Compares labels exactly, case included, whereas labels read from a DISK.ID are compared without
// case. Gives null when the drive has no such disk.
OutputDisk* find_out_disk(DriveEntry& entry, const std::string& text) {
  for (OutputDisk* d = entry.out_disks; d != nullptr; d = d->next) {
    if (d->text == text) return d;
  }
  return nullptr;
}

// Waits at a disk request; Esc ends the run.
void disk_request(Project& project, int w) {
  ring_if(project, "@OUTDISKBELL");
  console::put_disk_request(w);
}

// Writes the request without waiting; the caller must follow with disk_request, or clear the
// window if no answer is needed. A prepared disk is asked for by its label, one not yet prepared
// as a blank disk to be labeled.
void ask_for_disk(Project& project, const OutputDisk& disk, char drive) {
  result::disk_asked("output", drive, disk.text);
  if (disk.prepared) {
    wputs(message_w, "Please replace the disk in drive %c with the disk", drive);
    wputs(message_w, "labeled \"%s\".", disk.text.c_str());
  } else {
    const bool format = var(project, "@FORMATALLOWED").integer_value != 0;
    wputs(message_w, "Please label a blank, formatted%s", format ? "(or unformatted)" : "");
    wputs(message_w, "disk \"%s\", and place it in drive %c:.", disk.text.c_str(), drive);
  }
  wputs(message_w, "%s", "");
  wputs(message_w, "Press [Esc] to abort, any other key to continue...");
}

// The disk has no readable DISK.ID. A disk DOS could not read is asked for
// again; one without the file is blank and becomes this label's disk.
bool unreadable_out_disk(Project& project, OutputDisk& disk, char drive, bool& remind) {
  usr_12();
  std::uint16_t flags = 0;
  const auto text = dosprob(&flags);
  wputs(message_w, "%s", text ? text->c_str() : "");
  wputs(message_w, "%s", "");
  ask_for_disk(project, disk, drive);
  if (text && (flags & 1) != 0) {
    disk_request(project, message_w);
    return false;
  }
  // A blank disk is used without waiting, so the request written above is dropped.
  console::wcls(message_w);
  write_disk_id(project, disk.text, drive);
  if (remind) {
    wputs(message_w, "If you have not already done so, please remember to label");
    wputs(message_w, "the disk in drive %c: as the \"%s\" disk.", drive, disk.text.c_str());
    console::put_disk_request(message_w);
  }
  return true;
}

// True means that the user was told and has been waited for, so the caller must start again with
// whatever disk is in the drive now.
bool lacks_room(Project& project, OutputDisk& disk, char drive) {
  disk_avail(project, drive - 'A');  // what this disk's files will overwrite
  const std::int32_t free = disk_free(drive);
  // A negative result from disk_free counts as no free space; cast directly, it would become a
  // huge number.
  disk.free = free < 0 ? 0 : static_cast<std::uint32_t>(free);
  // Space held by files about to be replaced counts as free: 300000 free plus 50000 overwritten is
  // enough for 340000 planned. The sum is made in 64 bits so that it cannot wrap. A prepared disk
  // passes whatever its free space, as it may already hold some of its planned files.
  if (disk.prepared || static_cast<std::uint64_t>(disk.free) + disk.overwritten >= disk.planned) {
    return false;
  }
  wputs(message_w, "The disk in output drive %c: does not have enough space.", drive);
  wputs(message_w, "%s", "");
  wputs(message_w, "Drive %c: has only %lu bytes currently free,", drive,
        static_cast<unsigned long>(disk.free));
  wputs(message_w, "plus %lu bytes of files that will be overwritten.",
        static_cast<unsigned long>(disk.overwritten));
  wputs(message_w, "%s", "");
  wputs(message_w, "Please place a disk with at least %lu bytes free in drive %c:",
        static_cast<unsigned long>(disk.planned), drive);
  wputs(message_w, "or press [Esc] to abort ...");
  disk_request(project, message_w);
  return true;
}

// A readable disk: is it the one wanted (or may it become it)?
bool disk_fits(Project& project, OutputDisk& disk, char drive, const std::string& product,
               const std::string& version, const std::string& label) {
  using console::yes_w;
  const std::string& name = text_of(project.name_var);
  const std::string& ours = text_of(project.version_var);
  if (!same_nocase(product, name)) {
    wputs(yes_w, "The disk in drive %c: contains files for the product: %s", drive,
          product.c_str());
    wputs(yes_w, "%s", "");
    wputs(yes_w, "Do you wish to add the files for %s to this disk (Y/N)?", name.c_str());
    if (console::put_yes(yes_w) == 0) return false;
    write_disk_id(project, disk.text, drive);
    return true;
  }
  if (!same_nocase(version, ours)) {
    wputs(yes_w, "The version of %s on the disk in drive %c: is: %s", name.c_str(), drive,
          version.c_str());
    wputs(yes_w, "The version of %s now being installed is: %s", name.c_str(), ours.c_str());
    wputs(yes_w, "Do you wish to overwrite the files now on drive %c: (Y/N)?", drive);
    if (console::put_yes(yes_w) == 0) return false;
    write_disk_id(project, disk.text, drive);
    return true;
  }
  return same_nocase(label, disk.text);
}

}  // namespace

void write_disk_id(Project& project, const std::string& label, char letter) {
  const std::string path = std::string(1, letter) + ":\\DISK.ID";
  // The result is ignored because a blank disk has no DISK.ID to delete.
  dos::unlink(path);
  const int handle = smart_open(path, rt::kOWrOnly | rt::kOCreat | rt::kOTrunc | rt::kOText,
                                rt::kSIRead | rt::kSIWrite);
  // The order of the lines must match read_id, which takes them as product, version and label. An
  // empty one would make read_id reject the disk.
  const std::string text =
      text_of(project.name_var) + "\r\n" + text_of(project.version_var) + "\r\n" + label + "\r\n";
  smart_write(letter, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
              handle);
  smart_close(handle, path);
}

void reset_newdisk() { out_state() = OutState{}; }

void new_out_disk(Project& project, const FileRecord& record) {
  OutState& s = out_state();
  // A record with its own drive has the letter at the start of out_name. Upper case matters
  // because the letter becomes a table index below: 'b' is turned into 'B', which gives 1.
  const char drive = (record.flags & kFileOwnDrive)
                         ? static_cast<char>(std::toupper(record.out_name[0]))
                         : static_cast<char>(project.outdrive->byte_value);
  s.drive = drive;
  DriveEntry& entry = i_drive_table(drive - 'A');
  // A record without a label stays with the drive's current disk, and a label equal to the last
  // one used needs no new search.
  if (!record.out_label.empty() && (s.label == nullptr || *s.label != record.out_label)) {
    OutputDisk* found = find_out_disk(entry, record.out_label);
    if (found == nullptr) {
      error("ERROR: label \"%s\" for disk %c: not previously found", record.out_label.c_str(),
            drive);
    }
    entry.current_out = found;
  }
  if (entry.current_out == nullptr) {
    // The code below dereferences current_out, so it relies on error not returning.
    error("ERROR: label \"%s\" for disk %c: not previously found", record.out_label.c_str(), drive);
  }
  OutputDisk& disk = *entry.current_out;
  s.label = &disk.text;
  if (entry.size <= 0) entry.free = disk_free(drive);
  bool accepted = false, remind = true;
  // A pass must get through three steps to leave the loop: a readable DISK.ID, enough room, and a
  // matching or accepted identity. The steps that fail do their own asking and then start over.
  for (;;) {
    std::string product, version, label;
    if (read_id(drive, &product, &version, &label) < 0) {
      // The new DISK.ID is read back on the next pass and the room is still checked; accepted only
      // skips the identity questions.
      if (unreadable_out_disk(project, disk, drive, remind)) accepted = true;
      continue;
    }
    if (lacks_room(project, disk, drive)) continue;
    if (accepted || disk_fits(project, disk, drive, product, version, label)) break;
    // The request below already tells the user to label a blank disk, so the later reminder would
    // repeat it.
    if (!disk.prepared) remind = false;
    ask_for_disk(project, disk, drive);
    disk_request(project, message_w);
  }
  result::disk_inserted("output", drive, disk.text);
  // Set only after acceptance, because from then on the disk is asked for by its label and the
  // room check lets it through.
  disk.prepared = 1;
}

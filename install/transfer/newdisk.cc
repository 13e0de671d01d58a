#include "install/transfer/newdisk.h"

#include "install/console/dosprob.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/readch.h"
#include "install/core/var.h"
#include "install/functions/hooks.h"
#include "install/script/plan.h"
#include "platform/dos.h"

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

int read_id(char letter, std::string* product, std::string* version, std::string* label) {
  const std::string path = std::string(1, letter) + ":\\DISK.ID";
  auto opened = dos::open(path, dos::kOpenRead);
  if (!opened.ok()) return -1;
  std::string lines[3];
  int result = 1;
  for (auto& line : lines) {
    if (readstr(line, kLineLimit, opened.value) <= 0) {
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
  for (;;) {
    std::string id_product, id_version, id_label;
    if (read_id(drive, &id_product, &id_version, &id_label) < 0) {
      ask_retry_read(project, drive, disk);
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
      return 0;
    }
    ring_if(project, "@INDISKBELL");
    wputs(message_w, "Please place the Master Distribution Disk labeled");
    wputs(message_w, "\"%s\" version: %s in drive %c:", disk.label.c_str(), version.c_str(), drive);
    wputs(message_w, "Press the [Esc] key to abort, any other key to continue...");
    put_disk_request(message_w);
  }
}

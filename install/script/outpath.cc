#include "install/script/outpath.h"

#include "install/core/error.h"
#include "install/core/util.h"
#include "install/core/var.h"
#include "install/script/plan.h"

int drive_index(char letter) { return upper(std::string(1, letter))[0] - 'A'; }

char out_letter(const Project& project) { return static_cast<char>(project.outdrive->byte_value); }

const std::string& subdir_text(const Project& project) {
  static const std::string kNone;
  return project.subdir->string_value ? *project.subdir->string_value : kNone;
}

int output_drive(const Project& project, const FileRecord& record) {
  if ((record.flags & kFileOwnDrive) == 0) return drive_index(out_letter(project));
  if (record.out_name.size() < 2 || record.out_name[1] != ':') error("assert failed");
  return drive_index(record.out_name[0]);
}

std::string output_path(const Project& project, const FileRecord& record) {
  if ((record.flags & kFileOwnDrive) != 0) return record.out_name;
  return std::string(1, out_letter(project)) + ":" + subdir_text(project) + record.out_name;
}

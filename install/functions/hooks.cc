/*
 * Adds the extension functions to a project: usr_13 walks a constant table and passes each row to
 * insert_func. The remaining hooks have empty bodies, except usr_14, which returns 0.
 */
#include "install/functions/hooks.h"

#include <array>
#include <string_view>

#include "install/core/var.h"
#include "install/functions/extensions.h"

void usr_1() {}
void usr_2() {}
void usr_3() {}
void usr_4() {}
void usr_5() {}
void usr_6() {}
void usr_7() {}
void usr_8() {}
void usr_9() {}
void usr_10() {}
void usr_11() {}
void usr_12() {}

namespace {

// One row of the table. The kind is that of the result, or kProcedure, and the routine has the
// same signature as the built-in handlers.
struct Extension {
  std::string_view name;
  std::int16_t kind;
  void (*routine)(Project&, int, Variable&);
};

// The product's extension functions, in registration order.
constexpr std::array<Extension, 12> kExtensions = {{
    {"@ReadLine", kQString, r_readline},
    {"@DisSpawn", kInteger, d_spawn},
    {"@HexToDec", kInteger, r_hextodec2},
    {"@SetCursor", kInteger, set_cursor},
    {"@StrCpy", kQString, r_strcpy},
    {"@NextAvailSetting", kQString, r_nextavail},
    {"@ReplaceFileStr", kProcedure, r_replacefilestr},
    {"@AddFileStr", kInteger, r_addfilestr},
    {"@DelFileBlk", kProcedure, r_deletefileblk},
    {"@BackUpFile", kProcedure, r_backup},
    {"@ChangeDrive", kInteger, r_chdrive},
    {"@BatStrExists", kInteger, r_batstrexists},
}};

}  // namespace

// Rows are inserted in table order.
void usr_13(Project& project) {
  for (const auto& e : kExtensions) {
    insert_func(project, e.name, e.kind, e.routine);
  }
}

std::int16_t usr_14(Project&) { return 0; }

#include "install/functions/hooks.h"

#include <array>
#include <string_view>

#include "install/core/var.h"
#include "install/functions/builtins.h"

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

struct Extension {
  std::string_view name;
  std::int16_t kind;
  void (*routine)(Project&, int, Variable&);  // null: not in this build
};

// The product's extension functions, in registration order.
constexpr std::array<Extension, 12> kExtensions = {{
    {"@ReadLine", kQString, nullptr},
    {"@DisSpawn", kInteger, nullptr},
    {"@HexToDec", kInteger, nullptr},
    {"@SetCursor", kInteger, nullptr},
    {"@StrCpy", kQString, nullptr},
    {"@NextAvailSetting", kQString, nullptr},
    {"@ReplaceFileStr", kProcedure, nullptr},
    {"@AddFileStr", kInteger, nullptr},
    {"@DelFileBlk", kProcedure, nullptr},
    {"@BackUpFile", kProcedure, nullptr},
    {"@ChangeDrive", kInteger, nullptr},
    {"@BatStrExists", kInteger, nullptr},
}};

}  // namespace

void usr_13(Project& project) {
  for (const auto& e : kExtensions) {
    insert_func(project, e.name, e.kind, e.routine != nullptr ? e.routine : f_not_available);
  }
}

std::int16_t usr_14(Project&) { return 0; }

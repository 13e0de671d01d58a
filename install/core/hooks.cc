/*
 * Gives the run's hook points empty bodies, apart from usr_13, which hands the project to a
 * registration routine stored beforehand.
 */
#include "install/core/hooks.h"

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

void (*&extension_registration())(Project&) {
  // Null until set; usr_13 then does nothing.
  static void (*registration)(Project&) = nullptr;
  return registration;
}

}  // namespace

void set_extension_registration(void (*registration)(Project&)) {
  extension_registration() = registration;
}

void usr_13(Project& project) {
  if (extension_registration() != nullptr) extension_registration()(project);
}

std::int16_t usr_14(Project&) { return 0; }

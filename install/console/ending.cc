/*
 * Holds a single routine pointer for the whole process, null until set, and aborts if that routine
 * ever returns.
 */
#include "install/console/ending.h"

#include <cstdlib>

namespace console {

namespace {

void (*&end_routine())() {
  static void (*end)() = nullptr;
  return end;
}

}  // namespace

void set_end_routine(void (*end)()) { end_routine() = end; }

void end_run() {
  if (end_routine() != nullptr) end_routine()();
  std::abort();
}

}  // namespace console

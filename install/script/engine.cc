/*
 * Keeps the program's single engine table, whose entries are null until set_engine copies one in.
 */
#include "install/script/engine.h"

namespace {

Engine& the_engine() {
  static Engine e;
  return e;
}

}  // namespace

void set_engine(const Engine& engine) { the_engine() = engine; }

const Engine& engine() { return the_engine(); }

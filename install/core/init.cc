#include "install/core/init.h"

#include "install/core/getoken.h"
#include "install/core/opendata.h"
#include "install/core/readch.h"
#include "install/core/var.h"
#include "install/script/requires.h"
#include "platform/dos.h"

namespace {

struct InitState {
  int osmajor = 0, osminor = 0;
};

InitState& state() {
  static InitState s;
  return s;
}

// The built-in variables, in creation order (the full table of system
// variables and functions fills in around these).
void create_variables(Project& p) {
  p.outdrive = insert_var(p, "@OUTDRIVE", kDrive, 0);
  p.indrive = insert_var(p, "@INDRIVE", kDrive, 0);
  p.name_var = insert_var(p, "@NAME", kQString, 0);
  p.version_var = insert_var(p, "@VERSION", kQString, 0);
  p.subdir = insert_var(p, "@SUBDIR", kDir, 0);
  insert_var(p, "@IMMEDIATE", kInteger, 0);
  insert_var(p, "@TRUE", kInteger, kReadOnly)->integer_value = 1;
  insert_var(p, "@FALSE", kInteger, kReadOnly);
  insert_var(p, "@SCRIPTFILE", kQString, kReadOnly);
  insert_var(p, "SIMULATE", kInteger, 0);
}

}  // namespace

int osmajor() { return state().osmajor; }
int osminor() { return state().osminor; }

void init(Project& project) {
  const auto v = dos::version();
  state().osmajor = v.major;
  state().osminor = v.minor;
  init_readch();
  project = Project{};
  register_project(&project);
  init_getoken();
  opened() = 0;
  observe_drives();
  create_variables(project);
}

/*
 * Holds the symbol table as a singly linked list that starts in the Project record. New records go
 * to the end and searches start at the head, so the first record of a name hides later ones.
 * Handlers run only through lookup_var; find_var and var give the record as it stands.
 */
#include "install/core/var.h"

#include "install/core/emem.h"
#include "install/core/error.h"
#include "install/core/getoken.h"

namespace {

struct VarState {
  // Not owned: the record must outlive its use through registered_project().
  Project* project = nullptr;
};

VarState& state() {
  static VarState s;
  return s;
}

}  // namespace

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    // Only ASCII letters change, whatever the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void register_project(Project* project) { state().project = project; }

Project& registered_project() {
  if (state().project == nullptr) error("Internal error: no project");
  return *state().project;
}

Variable* insert_var(Project& project, std::string_view name, std::int16_t kind,
                     std::uint8_t flags) {
  Variable* v = nullptr;
  ememnew(v, project.variables == nullptr ? "insert_var" : "insert_var 2");
  v->name = upper(name);
  v->kind = kind;
  v->flags = flags & (kComputed | kReadOnly | kSimulatable);
  // `link` is the address of the pointer to fill, so an empty table needs no case of its own.
  Variable** link = &project.variables;
  while (*link != nullptr) link = &(*link)->next;
  *link = v;
  return v;
}

Variable* insert_func(Project& project, std::string_view name, std::int16_t kind,
                      VarHandler handler) {
  Variable* v = insert_var(project, name, kind, kComputed | kReadOnly);
  v->handler = std::move(handler);
  return v;
}

Variable* find_var(Project& project, std::string_view name) {
  const std::string key = upper(name);
  for (Variable* v = project.variables; v != nullptr; v = v->next) {
    if (v->name == key) return v;
  }
  return nullptr;
}

Variable* lookup_var(Project& project, int handle, std::string_view name) {
  Variable* v = find_var(project, name);
  // The handler writes into the shared record, so a later lookup of the same function overwrites
  // the result; callers must take the value before that.
  if (v != nullptr && (v->flags & kComputed) != 0 && v->handler) {
    const Nesting level;  // a function's arguments may call functions in turn
    v->handler(project, handle, *v);
  }
  return v;
}

Variable& var(Project& project, std::string_view name) {
  Variable* v = find_var(project, name);
  if (v == nullptr) error("Nonexistant variable \"%s\" referenced!", std::string(name).c_str());
  return *v;
}

std::int16_t declared_kind(int token) {
  switch (token) {
    case tok::kInteger:
      return kInteger;
    case tok::kDir:
    case tok::kByte:
      return kDir;
    case tok::kDrive:
      return kDrive;
    case tok::kQString:
      return kQString;
    default:
      return 0;
  }
}

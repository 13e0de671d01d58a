/*
 * Puts records into the symbol table through insert_var and insert_func and gets them back through
 * find_var, lookup_var and var, which differ in whether a function's handler runs and in what a
 * missing name does. The tests share the fixture's project_, whose list already holds the start-up
 * variables, so the records added here come after those.
 */
#include "install/core/var.h"

#include <gtest/gtest.h>

#include "install/core/core_testing.h"
#include "install/core/getoken.h"

namespace {

using core_testing::ScriptTest;

class VarTest : public ScriptTest {};

TEST_F(VarTest, NamesAreFoundWithoutRegardToCase) {
  Variable* v = insert_var(project_, "@Name2", kQString, 0);
  EXPECT_EQ(v->name, "@NAME2");
  EXPECT_EQ(find_var(project_, "@name2"), v);
  EXPECT_EQ(find_var(project_, "@NAME2"), v);
  EXPECT_EQ(&var(project_, "@Name2"), v);
  EXPECT_EQ(find_var(project_, "@NAME3"), nullptr);
}

TEST_F(VarTest, RecordsAppendInOrderAndTheFirstOfANameWins) {
  // Bit 8 is none of the flags 1, 2 and 4, so insert_var drops it: 2 | 8 goes in as 10 and is
  // stored as 2.
  Variable* first = insert_var(project_, "@X", kInteger, kReadOnly | 8);
  Variable* second = insert_var(project_, "@X", kInteger, 0);
  EXPECT_EQ(first->flags, kReadOnly);
  EXPECT_EQ(find_var(project_, "@X"), first);
  Variable* last = project_.variables;
  while (last->next != nullptr) last = last->next;
  EXPECT_EQ(last, second);
  EXPECT_EQ(project_.variables->name, "@COMTOTAL");
}

TEST_F(VarTest, FunctionsRunOnLookupOnly) {
  int calls = 0;
  Variable* f = insert_func(project_, "@COUNT", kInteger,
                            [&](Project&, int, Variable& self) { self.integer_value = ++calls; });
  EXPECT_EQ(f->flags, kComputed | kReadOnly);
  EXPECT_EQ(find_var(project_, "@COUNT")->integer_value, 0);
  EXPECT_EQ(lookup_var(project_, -1, "@count")->integer_value, 1);
  EXPECT_EQ(lookup_var(project_, -1, "@COUNT")->integer_value, 2);
  // var finds the record without running its handler, so the count stays at the 2 reached by the
  // two lookups above.
  var(project_, "@COUNT");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(lookup_var(project_, -1, "@NONE"), nullptr);
}

TEST_F(VarTest, MissingVariableIsFatal) {
  // The return value is still 0 here, and a fatal ending turns that into exit code 1.
  EXPECT_EQ(exit_code([this] { var(project_, "@X"); }), 1);
  EXPECT_EQ(shown(), "Nonexistant variable \"@X\" referenced!\n");
}

TEST_F(VarTest, DeclarationKinds) {
  EXPECT_EQ(declared_kind(tok::kInteger), kInteger);
  EXPECT_EQ(declared_kind(tok::kQString), kQString);
  EXPECT_EQ(declared_kind(tok::kDir), kDir);
  EXPECT_EQ(declared_kind(tok::kDrive), kDrive);
  EXPECT_EQ(declared_kind(tok::kByte), kDir);
  EXPECT_EQ(declared_kind(tok::kIf), 0);
}

TEST_F(VarTest, StartUpVariables) {
  EXPECT_EQ(project_.outdrive->name, "@OUTDRIVE");
  EXPECT_EQ(project_.indrive->name, "@INDRIVE");
  EXPECT_EQ(project_.name_var->name, "@NAME");
  EXPECT_EQ(project_.version_var->name, "@VERSION");
  EXPECT_EQ(project_.subdir->kind, kDir);
  EXPECT_EQ(var(project_, "@TRUE").integer_value, 1);
  EXPECT_EQ(var(project_, "SIMULATE").integer_value, 0);
}

}  // namespace

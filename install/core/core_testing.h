// Helpers for the core's tests: a virtual machine with a C: drive on a
// temporary folder, a script written there and opened, the run's state
// started as `init` starts it, and runs that end the program.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "install/core/var.h"
#include "platform/test_support.h"

namespace core_testing {

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes `text` as C:\INSTALL.DAT and opens it (the reader starts afresh).
  int open_script(const std::string& text);
  // Runs `fn`; gives the exit code it ended the program with, or -1.
  static int exit_code(const std::function<void()>& fn);
  // The text of the window the last prompt showed.
  static std::string shown();
  // What the teletype path printed since the test began.
  static std::string tty();
  // Compiles `script` as C:\INSTALL.DAT; gives the exit code the run ended
  // with, or -1 when the compiler returned.
  int compile_script(const std::string& script);

  testing_support::TempDir tmp_;
  Project project_;
  int h_ = -1;
};

}  // namespace core_testing

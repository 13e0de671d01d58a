// Helpers for the core's tests: a virtual machine with a C: drive on a
// temporary folder and the headless console, a script written there and
// opened, the run's state started as `main` starts it, runs that end the
// program driven by key scripts, and the screen read back at each key wait.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "install/core/test_project.h"
#include "install/core/var.h"
#include "platform/test_support.h"

namespace core_testing {

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Boots `profile` (C: on the temporary folder added unless it maps C:)
  // and starts the run's state again.
  void boot(vm::Profile profile);
  // Writes `text` as C:\INSTALL.DAT and opens it (the reader starts afresh).
  int open_script(const std::string& text);
  // Writes a script (given with CR LF) into `dir` with the line ends of
  // `line_ends_`; open_script and compile_script write theirs so too.
  std::filesystem::path script_file(const testing_support::TempDir& dir, const std::string& name,
                                    const std::string& text) const;
  // The key script the next run reads; a run without one gets {Esc}.
  void keys(const std::string& script);
  // Runs `fn` with the keys given; gives the exit code it ended the program
  // with, or -1.
  int exit_code(const std::function<void()>& fn);
  // Runs `fn` as it is, without keys: the exit code, or -1.
  static int ended_with(const std::function<void()>& fn);
  // The screens at the key waits of the last run, and the last of them.
  std::vector<std::string> screens() const;
  std::string screen() const;
  // The text of the framed window on the last screen, a line feed after
  // each line ("" when there is none), without the line a prompt adds
  // ("Press the [Esc] key...", "Do you want to Retry or Abort (R/A)?").
  std::string shown() const;
  // Compiles `script` as C:\INSTALL.DAT on a fresh start; gives the exit
  // code the run ended with, or -1 when the compiler returned.
  int compile_script(const std::string& script);
  // Compiles the script at `path` (already there) on a fresh start.
  int compile_file(const char* path);

  testing_support::TempDir tmp_;
  LineEnds line_ends_ = LineEnds::kCrLf;
  Project project_;
  int h_ = -1;

 private:
  void start_keys(const std::string& script);
  testing_support::TempDir work_;
  std::string keys_;
  bool keys_given_ = false;
};

// A script test (a ScriptTest or a fixture made from one) run once with
// each line end, the test's parameter:
//   using GotoTest = WithLineEnds<CompileTest>;
//   INSTANTIATE_TEST_SUITE_P(, GotoTest, ::testing::ValuesIn(kBothLineEnds),
//                            line_ends_test_name);
template <class Fixture>
class WithLineEnds : public Fixture, public ::testing::WithParamInterface<LineEnds> {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    this->line_ends_ = this->GetParam();
  }
};

// Names the runs of a WithLineEnds test: CrLf, Lf.
inline std::string line_ends_test_name(const ::testing::TestParamInfo<LineEnds>& info) {
  return line_ends_name(info.param);
}

}  // namespace core_testing

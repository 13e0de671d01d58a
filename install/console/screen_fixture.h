// Test fixture for the console: a booted machine with the headless front
// end, the screen set up by vinit, keys put in the keyboard queue, the
// screen read back from video memory, the bell counted, and the screens at
// every key wait while a modal routine runs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "install/console/screen.h"
#include "install/program/main.h"
#include "platform/console.h"
#include "platform/console_testing.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "platform/test_support.h"
#include "platform/video.h"

namespace console_testing {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { boot(); }

  void boot(const vm::Profile& profile = {}, std::optional<std::string_view> arg = std::nullopt) {
    testing_support::boot_headless(profile);
    result::reset();  // no ending left from another run
    connect_layers();
    main_return_value() = 0;
    console::vinit(arg);
    bells_ = 0;
    count_bells();
  }

  static std::string row(int r) { return video::row_text(r); }
  // The whole screen, row after row.
  static std::string screen() {
    std::string s;
    for (int r = 0; r < video::kRows; ++r) s += row(r);
    return s;
  }
  static std::uint8_t attr(int r, int c) { return video::cell(r, c).attr; }
  static void keys(std::string_view script) { ASSERT_TRUE(keyboard::push_keys(script)); }
  int bells() const { return bells_; }

  // Runs `fn`, which must end the run, and gives the exit code.
  static int exit_code(const std::function<void()>& fn) {
    result::reset();  // each run notes its own ending
    try {
      fn();
    } catch (const rt::ExitRequest& e) {
      return e.code;
    }
    ADD_FAILURE() << "the run did not end";
    return -1;
  }

  // The screens at each key wait while `fn` runs on the key script
  // `script`; an end of the run is kept in `ended_`.
  std::vector<std::string> screens_during(const std::string& script,
                                          const std::function<void()>& fn) {
    const std::string file = (tmp_ / "screens.txt").string();
    restart_console(script, file);
    ended_.reset();
    result::reset();  // each run notes its own ending
    try {
      fn();
    } catch (const rt::ExitRequest& e) {
      ended_ = e.code;
    }
    restart_console("", "");
    std::vector<std::string> screens;
    const std::string all = testing_support::slurp(file);
    for (std::size_t at = all.find("=== "); at != std::string::npos;) {
      const std::size_t next = all.find("\n=== ", at);
      screens.push_back(all.substr(at, next == std::string::npos ? next : next + 1 - at));
      at = next == std::string::npos ? next : next + 1;
    }
    return screens;
  }

  testing_support::TempDir tmp_;
  std::optional<int> ended_;

 private:
  void restart_console(const std::string& script, const std::string& screens) {
    vm::stop_console();
    vm::machine().front_end.keys_text = script;
    vm::machine().front_end.screens_file = screens;
    vm::start_console();
    count_bells();
  }

  void count_bells() {
    auto out = vm::machine().console_out;
    vm::machine().console_out = [this, out](std::string_view text) {
      for (char c : text) bells_ += c == '\a';
      out(text);
    };
  }

  int bells_ = 0;
};

}  // namespace console_testing

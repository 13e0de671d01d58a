// Test fixture of the file engine: a machine with the headless console set
// up, the critical-error handler installed, and three drives on temporary
// folders: A: removable (a disk, then an empty slot), B: removable and
// write-protected, C: fixed and current, with the geometry of a 1.44M
// diskette so that free space is counted in 512-byte clusters.
#pragma once

#include <functional>
#include <string>

#include "install/console/int24.h"
#include "install/console/screen_fixture.h"
#include "install/core/var.h"
#include "platform/keyboard.h"
#include "platform/runtime.h"

namespace engine_testing {

class EngineTest : public console_testing::ScreenTest {
 protected:
  static constexpr std::uint64_t kDiskBytes = 1457664;

  void SetUp() override {
    vm::Profile p;
    const vm::DriveSpec a = vm::parse_floppy_option("A=" + a_.path().string() + ",");
    vm::DriveSpec b = vm::parse_floppy_option("B=" + b_.path().string());
    b.read_only = true;
    vm::DriveSpec c = testing_support::fixed_drive('C', c_.path());
    c.total_bytes = kDiskBytes;
    c.free_bytes = kDiskBytes / 2;
    p.drives = {a, b, c};
    p.current_drive = 'C';
    boot(p);
    rt::harderr(console::handler);
  }
  void TearDown() override { keyboard::set_break_handler(nullptr); }

  // Runs `fix` when the user presses Ctrl-C at a prompt: a key script of
  // "{Ctrl+C}r" removes the cause of a fault and then answers Retry.
  static void on_ctrl_c(std::function<void()> fix) { keyboard::set_break_handler(std::move(fix)); }

  // Does any screen show `text`?
  static bool shown(const std::vector<std::string>& screens, const std::string& text) {
    for (const auto& s : screens) {
      if (s.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Runs `fn`, which must end the run through a fatal error answered with
  // Esc; gives the error window's text.
  std::string fatal(const std::function<void()>& fn) {
    const auto screens = screens_during("{Esc}", fn);
    EXPECT_EQ(ended_, 1);  // a fatal error
    return screens.empty() ? std::string() : screens.back();
  }

  testing_support::TempDir a_, b_, c_;
  Project project_;
};

}  // namespace engine_testing

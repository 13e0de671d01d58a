// For tests that use the screen or the keyboard: a machine booted with the
// headless front end, so that no test ever takes the terminal. Keys are
// given with keyboard::push_key / push_keys or as the key script here.
#pragma once

#include <string>

#include "platform/machine.h"

namespace testing_support {

inline void boot_headless(const vm::Profile& profile = {}, const std::string& keys = "",
                          const std::string& screens_file = "") {
  vm::boot(profile);
  vm::FrontEndOptions& fe = vm::machine().front_end;
  fe = {};
  fe.keys_given = true;
  fe.keys_text = keys;
  fe.screens_file = screens_file;
}

// A profile with the given display adapter and monitor.
inline vm::Profile adapter(const char* card, const char* monitor = "color") {
  vm::Profile p;
  p.adapter = card;
  p.monitor = monitor;
  return p;
}

}  // namespace testing_support

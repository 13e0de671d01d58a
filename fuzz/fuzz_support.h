// What the fuzz targets that run the virtual machine share: a private host
// folder made afresh for each input, a machine booted headless on it, and
// runs that end the program caught as the exit they ask for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/profile.h"

namespace fuzz_support {

// The input as text.
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// This process's work folder, emptied but for an empty folder C (drive C:
// of the machine boot() starts): made once, under TMPDIR.
const std::filesystem::path& fresh_folder();

// Writes `bytes` as `name` below folder C (making its folders).
std::filesystem::path put(const std::string& name, std::string_view bytes);

// Boots `profile` (C: on folder C added unless it maps C:; the card's
// registers kept in the work folder) with the headless front end reading
// `keys`; its screens are not kept.
void boot(vm::Profile profile, const std::string& keys);

// Runs `fn`: the exit code a program end asked for, or -1 when it returned.
int run(const std::function<void()>& fn);

// The installer on the booted machine, started as `main` starts it (the
// console, an empty heap, the screen, the compiler afresh), then `fn` run
// with at most `statements` statements: the next one ends the run as a key
// script that is used up does. The console stops after it.
void run_installer(int statements, const std::function<void()>& fn);

}  // namespace fuzz_support

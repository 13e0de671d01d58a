// Runs `diskset-install` as a child process, headless, and collects what
// the tests look at: its exit code and the screen at each key wait (and
// the last one when the key script ran out).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/test_support.h"

namespace installer_run {

struct Outcome {
  int code = -1;
  std::vector<std::string> screens;
};

// `args` are the installer's arguments; its screens go to `screens_file`.
inline Outcome run(std::vector<std::string> args, const std::filesystem::path& screens_file) {
  args.insert(args.begin(), (testing_support::bin_dir() / "diskset-install").string());
  args.push_back("--screens");
  args.push_back(screens_file.string());
  std::filesystem::remove(screens_file);
  Outcome r;
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISKSET_STATE");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::string all =
      std::filesystem::exists(screens_file) ? testing_support::slurp(screens_file) : "";
  for (std::size_t at = all.find("=== "); at != std::string::npos;) {
    const std::size_t next = all.find("\n=== ", at);
    r.screens.push_back(all.substr(at, next == std::string::npos ? next : next + 1 - at));
    at = next == std::string::npos ? next : next + 1;
  }
  return r;
}

}  // namespace installer_run

// Runs `diskset-install` as a child process, headless, and collects what
// the tests look at: its exit code, the screen at each key wait (and the
// one when the key script ran out), and the screen the run ended on.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/test_support.h"

namespace installer_run {

struct Outcome {
  int code = -1;
  std::vector<std::string> screens;
  std::string last;  // the screen the run ended on ("=== screen N, the run ended: ...")
  std::string err;   // standard error
  std::string out;   // standard output
};

// `args` are the installer's arguments; its screens go to `screens_file`,
// its standard error to the same name with ".err" added. It starts in the
// host folder `cwd` when one is given.
inline Outcome run(std::vector<std::string> args, const std::filesystem::path& screens_file,
                   const std::filesystem::path& cwd = {}) {
  args.insert(args.begin(), (testing_support::bin_dir() / "diskset-install").string());
  args.push_back("--screens");
  args.push_back(screens_file.string());
  std::filesystem::remove(screens_file);
  const std::string err = screens_file.string() + ".err";
  const std::string out = screens_file.string() + ".out";
  Outcome r;
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISKSET_STATE");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (std::freopen(err.c_str(), "w", stderr) == nullptr) _exit(126);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = std::filesystem::exists(err) ? testing_support::slurp(err) : "";
  r.out = std::filesystem::exists(out) ? testing_support::slurp(out) : "";
  const std::string all =
      std::filesystem::exists(screens_file) ? testing_support::slurp(screens_file) : "";
  for (std::size_t at = all.find("=== "); at != std::string::npos;) {
    const std::size_t next = all.find("\n=== ", at);
    r.screens.push_back(all.substr(at, next == std::string::npos ? next : next + 1 - at));
    at = next == std::string::npos ? next : next + 1;
  }
  if (!r.screens.empty() && r.screens.back().find(", the run ended: ") != std::string::npos) {
    r.last = r.screens.back();
    r.screens.pop_back();
  }
  return r;
}

// A result file (--result) as python3's json module reads it, flattened:
// "ending" -> "finished", "files_written.0.size" -> "900", an empty list
// -> "[]", null -> "null"; a line end in a string reads "\n". Empty when
// the file is no valid JSON.
inline std::map<std::string, std::string> read_result(const std::filesystem::path& file) {
  const std::string cmd = "python3 - '" + file.string() + "' 2>/dev/null <<'PY'\n" + R"(
import json, sys
def walk(path, v):
    if isinstance(v, dict) and v:
        for k, x in v.items(): walk(path + [k], x)
    elif isinstance(v, list) and v:
        for i, x in enumerate(v): walk(path + [str(i)], x)
    else:
        text = v.replace("\n", "\\n") if isinstance(v, str) else json.dumps(v)
        print(".".join(path) + "=" + text)
walk([], json.load(open(sys.argv[1], encoding="utf-8")))
PY
)";
  std::map<std::string, std::string> fields;
  FILE* out = popen(cmd.c_str(), "r");
  if (out == nullptr) return fields;
  std::string all;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) all.append(buf, n);
  if (pclose(out) != 0) return {};
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\n', at);
    const std::string line = all.substr(at, end - at);
    const std::size_t eq = line.find('=');
    fields[line.substr(0, eq)] = line.substr(eq + 1);
    at = end == std::string::npos ? all.size() : end + 1;
  }
  return fields;
}

}  // namespace installer_run

#include "platform/mtools.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>

extern char** environ;

namespace mtools {
namespace {

// A pipe whose ends are closed when it goes.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  bool ok() const { return fd[0] >= 0; }
  void close_write() {
    ::close(fd[1]);
    fd[1] = -1;
  }
};

// The configuration every tool reads (MTOOLSRC): short names are bytes of
// code page 437, the PC's own, whatever the system's mtools.conf says. It
// sits in a memory file handed to the child as descriptor 3, so nothing is
// left on disk.
constexpr int kConfigFd = 3;
constexpr std::string_view kConfig = "default_codepage=437\n";

int config_file() {
  static const int fd = [] {
    const int made = ::memfd_create("diskset-mtoolsrc", MFD_CLOEXEC);
    if (made < 0) return -1;
    // Above the descriptor it becomes in the child, so that the child's
    // copy is a copy (and not one marked close-on-exec).
    const int f = ::fcntl(made, F_DUPFD_CLOEXEC, kConfigFd + 1);
    ::close(made);
    if (f >= 0 &&
        ::write(f, kConfig.data(), kConfig.size()) != static_cast<ssize_t>(kConfig.size())) {
      ::close(f);
      return -1;
    }
    return f;
  }();
  return fd;
}

// Names pass between us and the tools as UTF-8, which the C.UTF-8 locale
// (built into the C library) turns into and out of the code page.
std::vector<std::string> child_environment(bool with_config) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("LC_") || v.starts_with("LANG=") || v.starts_with("LANGUAGE=") ||
        v.starts_with("MTOOLSRC=") || v.starts_with("MTOOLS_")) {
      continue;
    }
    env.emplace_back(v);
  }
  env.emplace_back("LC_ALL=C.UTF-8");
  env.emplace_back(with_config ? "MTOOLSRC=/dev/fd/" + std::to_string(kConfigFd)
                               : "MTOOLSRC=/dev/null");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// What one tool may take: a floppy's listing is small, and a damaged
// image (a folder that contains itself) can make mdir list for ever.
constexpr std::size_t kMaxOutput = 4 << 20;
constexpr auto kMaxTime = std::chrono::seconds(60);

// Reads both pipes to their ends without letting either fill up. False
// when the tool says too much or takes too long.
bool drain(int out_fd, int err_fd, Output& o) {
  std::array<pollfd, 2> fds = {pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  const auto deadline = std::chrono::steady_clock::now() + kMaxTime;
  int open = 2;
  char buf[8192];
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || o.out.size() + o.err.size() > kMaxOutput) return false;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace

std::string Output::reason() const {
  std::string line = err.substr(0, err.find('\n'));
  if (line.empty()) line = status < 0 ? "could not be run" : "failed";
  return line;
}

namespace {

// Starts the tool, found along PATH or, for the file system checkers that
// Debian keeps in the administrator's folders, in /usr/sbin or /sbin. The
// child starts with no signal blocked and the default handling of those a
// front end catches, whatever this process has set while it runs.
int spawn(pid_t& pid, const std::vector<std::string>& argv,
          const std::vector<std::string>& extra_env, const Pipe& out, const Pipe& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  const int config = config_file();
  if (config >= 0) posix_spawn_file_actions_adddup2(&actions, config, kConfigFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> args = argv, env = child_environment(config >= 0);
  for (const std::string& e : extra_env) {
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& v) { return v.starts_with(name); });
    env.push_back(e);
  }
  std::vector<char*> cargs = pointers(args), cenv = pointers(env);
  int rc = ::posix_spawnp(&pid, args[0].c_str(), &actions, &attr, cargs.data(), cenv.data());
  for (const char* dir : {"/usr/sbin/", "/sbin/"}) {
    if (rc != ENOENT || args[0].find('/') != std::string::npos) break;
    const std::string path = dir + args[0];
    rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, cargs.data(), cenv.data());
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

Output run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  Output o;
  Pipe out, err;
  if (argv.empty() || !out.ok() || !err.ok()) return o;
  pid_t pid = -1;
  const int rc = spawn(pid, argv, extra_env, out, err);
  out.close_write();
  err.close_write();
  if (rc != 0) {
    o.err =
        argv[0] + ": " + std::strerror(rc) + " (are Debian's mtools and dosfstools installed?)\n";
    return o;
  }
  const bool finished = drain(out.fd[0], err.fd[0], o);
  if (!finished) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!finished) {
    o.status = -1;
    o.err = argv[0] + ": stopped: it said too much or took too long (a damaged disk?)\n";
  }
  return o;
}

}  // namespace mtools

// An owned host file descriptor: closed when it goes, handed on when moved.
#pragma once

#include <unistd.h>

#include <utility>

namespace dos {

class HostFd {
 public:
  explicit HostFd(int fd) : fd_(fd) {}
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  HostFd(HostFd&& other) noexcept : fd_(other.release()) {}
  HostFd& operator=(HostFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~HostFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace dos

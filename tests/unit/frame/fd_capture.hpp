// Test helper: puts a pipe in place of one of the process's descriptors for
// a while and hands back everything written to it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace frametest {

// While it lives, each of `targets` (1, 2 or both) writes into one pipe of
// its own. finish() puts the original descriptors back and returns what was
// written meanwhile; the messages the tests provoke are far smaller than a
// pipe holds, so nothing blocks. The destructor restores the descriptors if
// finish() was not called.
class FdCapture {
 public:
  explicit FdCapture(std::initializer_list<int> descriptors) {
    std::fflush(nullptr);  // GoogleTest's own buffered output belongs to the real descriptors
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    readEnd = ends[0];
    for (const int target : descriptors) {
      const int saved = ::fcntl(target, F_DUPFD_CLOEXEC, 10);
      if (saved < 0 || ::dup2(ends[1], target) < 0) throw std::runtime_error("cannot redirect the descriptor");
      redirected.push_back({target, saved});
    }
    ::close(ends[1]);
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  ~FdCapture() {
    restore();
    if (readEnd >= 0) ::close(readEnd);
  }

  std::string finish() {
    restore();  // closes the pipe's last write ends, so the reads below see its end
    std::string captured;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
      if (n > 0) {
        captured.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(readEnd);
    readEnd = -1;
    return captured;
  }

 private:
  struct Redirection {
    int target;
    int saved;
  };

  void restore() {
    for (const Redirection& r : redirected) {
      ::dup2(r.saved, r.target);
      ::close(r.saved);
    }
    redirected.clear();
  }

  std::vector<Redirection> redirected;
  int readEnd = -1;
};

// While it lives, `target` is the write end of a pipe whose reader is gone,
// so every write to it fails with EPIPE (SIGPIPE is caught by the test main).
class BrokenPipeOver {
 public:
  explicit BrokenPipeOver(int descriptor) : target(descriptor) {
    std::fflush(nullptr);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    ::close(ends[0]);
    saved = ::fcntl(target, F_DUPFD_CLOEXEC, 10);
    if (saved < 0 || ::dup2(ends[1], target) < 0) throw std::runtime_error("cannot redirect the descriptor");
    ::close(ends[1]);
  }
  BrokenPipeOver(const BrokenPipeOver&) = delete;
  BrokenPipeOver& operator=(const BrokenPipeOver&) = delete;
  ~BrokenPipeOver() {
    ::dup2(saved, target);
    ::close(saved);
  }

 private:
  int target;
  int saved;
};

}  // namespace frametest

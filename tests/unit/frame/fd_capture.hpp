// Test helper: puts a pipe in place of one of the process's descriptors for
// a while and hands back everything written to it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/line_reader.hpp"
#include "tests/support/unique_fd.hpp"

namespace frametest {

// GoogleTest's own buffered output belongs to the real descriptors.
inline void flushBufferedOutput() {
  if (std::fflush(nullptr) != 0) throw std::runtime_error("fflush failed");
}

// A copy of `target`, close-on-exec and above the standard descriptors, to
// put it back from.
inline testsupport::UniqueFd saveDescriptor(int target) {
  testsupport::UniqueFd saved(::fcntl(target, F_DUPFD_CLOEXEC, 10));
  if (!saved) throw std::runtime_error("cannot save the descriptor");
  return saved;
}

// While it lives, each of `targets` (1, 2 or both) writes into one pipe of
// its own. finish() puts the original descriptors back and returns what was
// written meanwhile; the messages the tests provoke are far smaller than a
// pipe holds, so nothing blocks. The destructor restores the descriptors if
// finish() was not called.
class FdCapture {
 public:
  explicit FdCapture(std::initializer_list<int> descriptors) {
    flushBufferedOutput();
    auto [readEnd, writeEnd] = testsupport::makePipe();
    for (const int target : descriptors) {
      testsupport::UniqueFd saved = saveDescriptor(target);
      if (::dup2(writeEnd.get(), target) < 0) throw std::runtime_error("cannot redirect the descriptor");
      redirected.push_back({target, std::move(saved)});
    }
    output = testsupport::LineReader(std::move(readEnd), "the captured descriptors");
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  ~FdCapture() { restore(); }

  std::string finish() {
    restore();  // closes the pipe's last write ends, so the read below sees its end
    std::string captured = output.readToEnd();
    output.close();
    return captured;
  }

 private:
  struct Redirection {
    int target;
    testsupport::UniqueFd saved;
  };

  void restore() {
    for (const Redirection& r : redirected) ::dup2(r.saved.get(), r.target);
    redirected.clear();
  }

  std::vector<Redirection> redirected;
  testsupport::LineReader output{testsupport::UniqueFd{}};
};

// While it lives, `target` is the write end of a pipe whose reader is gone,
// so every write to it fails with EPIPE (SIGPIPE is caught by the test main).
class BrokenPipeOver {
 public:
  explicit BrokenPipeOver(int descriptor) : target(descriptor) {
    flushBufferedOutput();
    auto [readEnd, writeEnd] = testsupport::makePipe();
    readEnd.reset();
    saved = saveDescriptor(target);
    if (::dup2(writeEnd.get(), target) < 0) throw std::runtime_error("cannot redirect the descriptor");
  }
  BrokenPipeOver(const BrokenPipeOver&) = delete;
  BrokenPipeOver& operator=(const BrokenPipeOver&) = delete;
  ~BrokenPipeOver() { ::dup2(saved.get(), target); }

 private:
  int target;
  testsupport::UniqueFd saved;
};

}  // namespace frametest

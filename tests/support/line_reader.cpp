// Reading lines with a safety margin.
#include "tests/support/line_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "tests/support/hang_guard.hpp"

namespace supervisor_test {

bool LineReader::readSome(int timeoutMs) {
  for (;;) {
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, timeoutMs);
    if (ready == -1 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == -1 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffered.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<std::string> LineReader::nextLine() {
  const auto deadline = std::chrono::steady_clock::now() + hangGuard;
  for (;;) {
    const std::size_t end = buffered.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered.substr(0, end);
      buffered.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) {
      ADD_FAILURE() << "no complete line arrived within " << hangGuard.count() << " s; so far: \"" << buffered << "\"";
      return std::nullopt;
    }
  }
}

std::vector<std::string> LineReader::linesSoFar() {
  while (readSome(0)) {
  }
  std::vector<std::string> lines;
  for (std::size_t end; (end = buffered.find('\n')) != std::string::npos;) {
    lines.push_back(buffered.substr(0, end));
    buffered.erase(0, end + 1);
  }
  return lines;
}

std::string LineReader::bytesSoFar() {
  while (readSome(0)) {
  }
  return std::exchange(buffered, std::string());
}

int redirectIntoPipe(int target) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return -1;
  }
  ::dup2(ends[1], target);  // the copy at `target` is not close-on-exec
  ::close(ends[1]);
  return ends[0];
}

}  // namespace supervisor_test

// A descriptor the test owns, and the pipes the tests make.
#pragma once

#include <utility>

namespace testsupport {

// A descriptor closed when it goes out of scope. Every descriptor the test
// tools open is close-on-exec.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : value(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : value(std::exchange(other.value, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return value; }
  explicit operator bool() const { return value != -1; }
  void reset();

 private:
  int value = -1;
};

// A close-on-exec pipe: {read end, write end}. Throws std::runtime_error.
std::pair<UniqueFd, UniqueFd> makePipe();

// Replaces descriptor `target` of this process with the write end of a new
// pipe and returns the read end, which is close-on-exec; the copy at
// `target` is not. Throws std::runtime_error.
UniqueFd redirectIntoPipe(int target);

}  // namespace testsupport

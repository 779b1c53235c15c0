// How long a test waits for an event before it gives up and fails loudly,
// and the bounded waits both test tiers make.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string_view>

namespace testsupport {

// Only a safety net against a hang: no test depends on how fast anything is,
// so the margin is generous, also for the sanitizer builds. The one figure
// to tune: tests/CMakeLists.txt sets it (TANDRELIX_TEST_HANG_GUARD) and
// derives the test runner's own timeouts from it.
inline constexpr std::chrono::seconds hangGuard{TANDRELIX_TEST_HANG_GUARD_SECONDS};

// Thrown when a wait runs past the guard; the test fails with its text.
class HangTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The end of one wait's guard, fixed when it is made.
class Deadline {
 public:
  Deadline() : end(std::chrono::steady_clock::now() + hangGuard) {}
  bool passed() const { return std::chrono::steady_clock::now() >= end; }
  // What is left, in milliseconds as poll takes them; 0 once passed.
  int remainingMilliseconds() const;

 private:
  std::chrono::steady_clock::time_point end;
};

// Waits until `fd` reports one of `events`, a hang-up or an error (events 0:
// only those two), retrying after EINTR. Throws HangTimeout, naming `what`,
// once `deadline` has passed, and std::runtime_error when poll fails.
void waitForDescriptor(int fd, short events, std::string_view what, const Deadline& deadline = Deadline());

}  // namespace testsupport

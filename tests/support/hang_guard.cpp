// The bounded waits of the tests.
#include "tests/support/hang_guard.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "tests/support/syscall_failure.hpp"

namespace testsupport {

// Cuts the time left down to whole milliseconds and stops at 0, because poll takes a negative
// timeout as a wait without end; 0.9 ms left gives 0.
int Deadline::remainingMilliseconds() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void waitForDescriptor(int fd, short events, std::string_view what, const Deadline& deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    // Worked out anew each round, so interruptions don't lengthen the wait; past the deadline poll
    // still looks once.
    const int n = ::poll(&entry, 1, deadline.remainingMilliseconds());
    if (n > 0) return;
    if (n == 0) {
      throw HangTimeout("gave up waiting for " + std::string(what) + " after " + std::to_string(hangGuard.count()) +
                        " s");
    }
    if (errno != EINTR) throwSyscallFailure("poll", errno);
  }
}

}  // namespace testsupport

// Owned descriptors and pipes.
#include "tests/support/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/syscall_failure.hpp"

namespace testsupport {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    value = std::exchange(other.value, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  reset();
}

void UniqueFd::reset() {
  // Even a close that fails has released the number; there is nothing to retry.
  if (value != -1) ::close(value);
  value = -1;
}

std::pair<UniqueFd, UniqueFd> makePipe() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) == -1) throwSyscallFailure("pipe2", errno);
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

UniqueFd redirectIntoPipe(int target) {
  std::pair<UniqueFd, UniqueFd> ends = makePipe();
  if (::dup2(ends.second.get(), target) == -1) throwSyscallFailure("dup2", errno);
  return std::move(ends.first);
}

}  // namespace testsupport

// The write loop of the tests and their helper children.
#include "tests/support/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace testsupport {

std::size_t writeAll(int fd, std::string_view bytes) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return done;
}

}  // namespace testsupport

#include "cli/frame/own_descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace frame {

int claimOwnDescriptor(int fd) {
  if (fd == -1 || fd > STDERR_FILENO) return fd;
  // The kernel hands out the lowest free number, so a closed standard
  // descriptor would otherwise become ours and a read of "standard input"
  // would read our own pipe.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

}  // namespace frame

// The floor of reading standard input the way the supervisor's line feed
// must: one read() of at most 8096 bytes at a time, and with -p a poll() of
// descriptor 0 and an eventfd before each read, as a wait that an interrupt
// can end needs. Nothing is decoded or scanned; it shows what the fixed
// buffer size alone costs against cat's larger reads.
//
//   read_floor [-p] < input
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

enum { byteBufferSize = 8096 };

int main(int argc, char** argv) {
  const int withPoll = argc > 1 && strcmp(argv[1], "-p") == 0;
  const int wakeFd = withPoll ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  static unsigned char buffer[byteBufferSize];
  for (;;) {
    if (withPoll) {
      struct pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (poll(ready, 2, -1) == -1) {
        if (errno == EINTR) continue;
        perror("read_floor: poll");
        return 1;
      }
    }
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n == -1 && errno != EINTR) {
      perror("read_floor: read");
      return 1;
    }
  }
}

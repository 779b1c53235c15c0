// The smallest child a restart can start: it waits in pause() until a signal
// ends it, and SIGTERM's default action does. When BENCH_READY_FD names an
// inherited descriptor, it first writes one byte there, so a driver can tell
// the moment this child reached main().
#include <stdlib.h>
#include <unistd.h>

int main(void) {
  const char* readyFd = getenv("BENCH_READY_FD");
  if (readyFd != NULL) {
    const char byte = 'r';
    // A failed write only costs the driver its sample; nothing to report here.
    if (write(atoi(readyFd), &byte, 1) != 1) return 1;
  }
  for (;;) pause();
}

// The floor a restart-per-line supervisor is measured against: one thread
// doing nothing but the cycle itself. It starts the command with vfork and
// execvp, reads standard input 8096 bytes at a time, and for every line, as
// soon as its first byte is there, sends the child SIGTERM, collects it and
// starts the next one. It exits at the end of input and leaves the last
// child running.
//
//   floor command [args...]
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

enum { byteBufferSize = 8096 };

static pid_t startChild(char* const* argv) {
  const pid_t pid = vfork();
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  if (pid == -1) {
    perror("floor: vfork");
    _exit(1);
  }
  return pid;
}

static pid_t restart(pid_t child, char* const* argv) {
  if (kill(child, SIGTERM) == -1) {
    perror("floor: kill");
    _exit(1);
  }
  int status;
  while (waitpid(child, &status, 0) == -1) {
    if (errno != EINTR) {
      perror("floor: waitpid");
      _exit(1);
    }
  }
  return startChild(argv);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: floor command [args...]\n", stderr);
    return 2;
  }
  char* const* command = argv + 1;
  pid_t child = startChild(command);
  static char buffer[byteBufferSize];
  int atLineStart = 1;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n == -1) {
      if (errno == EINTR) continue;
      perror("floor: read");
      return 1;
    }
    const char* p = buffer;
    const char* const end = buffer + n;
    while (p != end) {
      // A line counts from its first byte, as in the supervisor.
      if (atLineStart) {
        child = restart(child, command);
        atLineStart = 0;
      }
      const char* const lineFeed = memchr(p, '\n', (size_t)(end - p));
      if (lineFeed == NULL) break;
      p = lineFeed + 1;
      atLineStart = 1;
    }
  }
}

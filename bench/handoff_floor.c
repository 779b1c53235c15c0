// The floor's cycle split over two threads, the least a supervisor whose
// main thread reads and whose second thread starts and waits can do: per
// line the main thread takes the current child's pid from a one-value slot,
// sends it SIGTERM and takes the cycle's token; the second thread puts the
// token, starts the child with vfork and execvp, puts its pid, collects it
// and begins again. Slots are a mutex and a condition variable, nothing
// more. Input is read as bench/floor reads it.
//
//   handoff_floor command [args...]
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

enum { byteBufferSize = 8096 };

struct Slot {
  pthread_mutex_t lock;
  pthread_cond_t changed;
  int full;     // guarded by lock
  pid_t value;  // guarded by lock
};

static void put(struct Slot* slot, pid_t value) {
  pthread_mutex_lock(&slot->lock);
  while (slot->full) pthread_cond_wait(&slot->changed, &slot->lock);
  slot->full = 1;
  slot->value = value;
  pthread_cond_signal(&slot->changed);
  pthread_mutex_unlock(&slot->lock);
}

static pid_t take(struct Slot* slot) {
  pthread_mutex_lock(&slot->lock);
  while (!slot->full) pthread_cond_wait(&slot->changed, &slot->lock);
  slot->full = 0;
  const pid_t value = slot->value;
  pthread_cond_signal(&slot->changed);
  pthread_mutex_unlock(&slot->lock);
  return value;
}

static struct Slot readySlot = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0};
static struct Slot childSlot = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0};
static char* const* command;

static void* superviseLoop(void* unused) {
  (void)unused;
  for (;;) {
    put(&readySlot, 1);
    const pid_t pid = vfork();
    if (pid == 0) {
      execvp(command[0], command);
      _exit(127);
    }
    if (pid == -1) {
      perror("handoff_floor: vfork");
      _exit(1);
    }
    put(&childSlot, pid);
    int status;
    while (waitpid(pid, &status, 0) == -1) {
      if (errno != EINTR) {
        perror("handoff_floor: waitpid");
        _exit(1);
      }
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: handoff_floor command [args...]\n", stderr);
    return 2;
  }
  command = argv + 1;
  pthread_t supervisor;
  if (pthread_create(&supervisor, NULL, superviseLoop, NULL) != 0) {
    fputs("handoff_floor: cannot start the second thread\n", stderr);
    return 1;
  }
  static char buffer[byteBufferSize];
  int atLineStart = 1;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return 0;  // the second thread is left where it stands
    if (n == -1) {
      if (errno == EINTR) continue;
      perror("handoff_floor: read");
      return 1;
    }
    const char* p = buffer;
    const char* const end = buffer + n;
    while (p != end) {
      if (atLineStart) {
        kill(take(&childSlot), SIGTERM);
        take(&readySlot);
        atLineStart = 0;
      }
      const char* const lineFeed = memchr(p, '\n', (size_t)(end - p));
      if (lineFeed == NULL) break;
      p = lineFeed + 1;
      atLineStart = 1;
    }
  }
}

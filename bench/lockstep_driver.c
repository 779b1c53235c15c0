// Measures the latency of one restart with nothing queued: it starts a
// restart-per-line supervisor on a pipe, writes one line, waits until the new
// child reports that it reached main(), and repeats. The children must write
// one byte to the descriptor named by BENCH_READY_FD (pause_child does).
//
//   lockstep_driver [-n cycles] [-m k,k,...] [-t seconds] -- command [args...]
//
// -n   restarts to time (default 1000), after a first child that is not timed
// -m   after these restarts (0 = the first child), print the subject's VmHWM,
//      VmRSS, RssAnon and RssFile from /proc; its standard input stays open
// -t   give up when a child has not reported for this long (default 10)
//
// Prints key=value lines: per-cycle median, mean, min, p10, p90, max in
// microseconds, and the memory samples. The subject runs in a process group
// of its own, which is killed at the end: its last child outlives it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static pid_t subject = -1;

static void killSubjectGroup(void) {
  if (subject > 0) kill(-subject, SIGKILL);
}

static void die(const char* what) {
  perror(what);
  killSubjectGroup();
  exit(1);
}

static double nowMicros(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

// Waits for the byte of the next child that reached main().
static void awaitReady(int readyFd, int timeoutMillis) {
  struct pollfd ready = {readyFd, POLLIN, 0};
  for (;;) {
    const int n = poll(&ready, 1, timeoutMillis);
    if (n == 1) break;
    if (n == 0) {
      fprintf(stderr, "lockstep_driver: no child reported within %d ms\n", timeoutMillis);
      killSubjectGroup();
      exit(1);
    }
    if (errno != EINTR) die("lockstep_driver: poll");
  }
  char byte;
  const ssize_t got = read(readyFd, &byte, 1);
  if (got == 1) return;
  if (got == 0) {
    fputs("lockstep_driver: every child and the subject are gone\n", stderr);
    killSubjectGroup();
    exit(1);
  }
  die("lockstep_driver: read");
}

static void printMemory(long restarts) {
  // Let the subject's threads go back to their waits first.
  const struct timespec settle = {0, 50 * 1000 * 1000};
  nanosleep(&settle, NULL);
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)subject);
  FILE* status = fopen(path, "r");
  if (status == NULL) die("lockstep_driver: open status");
  char line[256];
  while (fgets(line, sizeof line, status) != NULL) {
    long kib;
    if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) printf("hwm_kib_after_%ld=%ld\n", restarts, kib);
    if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) printf("rss_kib_after_%ld=%ld\n", restarts, kib);
    if (sscanf(line, "RssAnon: %ld kB", &kib) == 1) printf("rss_anon_kib_after_%ld=%ld\n", restarts, kib);
    if (sscanf(line, "RssFile: %ld kB", &kib) == 1) printf("rss_file_kib_after_%ld=%ld\n", restarts, kib);
  }
  fclose(status);
  fflush(stdout);
}

static int compareDoubles(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

static int isSample(long restarts, const long* samples, int sampleCount) {
  for (int i = 0; i < sampleCount; ++i) {
    if (samples[i] == restarts) return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  long cycles = 1000;
  long samples[16];
  int sampleCount = 0;
  int timeoutMillis = 10000;
  int opt;
  while ((opt = getopt(argc, argv, "+n:m:t:")) != -1) {
    if (opt == 'n') {
      cycles = atol(optarg);
    } else if (opt == 'm') {
      for (char* item = strtok(optarg, ","); item != NULL && sampleCount < 16; item = strtok(NULL, ",")) {
        samples[sampleCount++] = atol(item);
      }
    } else if (opt == 't') {
      timeoutMillis = atoi(optarg) * 1000;
    } else {
      return 2;
    }
  }
  if (optind >= argc || cycles < 1) {
    fputs("usage: lockstep_driver [-n cycles] [-m k,k,...] [-t seconds] -- command [args...]\n", stderr);
    return 2;
  }

  int ready[2];
  int input[2];
  if (pipe2(ready, O_CLOEXEC) == -1 || pipe2(input, O_CLOEXEC) == -1) die("lockstep_driver: pipe2");
  // The write end of the ready pipe goes to the subject and its children.
  if (fcntl(ready[1], F_SETFD, 0) == -1) die("lockstep_driver: fcntl");
  char fdText[16];
  snprintf(fdText, sizeof fdText, "%d", ready[1]);
  setenv("BENCH_READY_FD", fdText, 1);

  subject = fork();
  if (subject == -1) die("lockstep_driver: fork");
  if (subject == 0) {
    setpgid(0, 0);
    dup2(input[0], STDIN_FILENO);
    execvp(argv[optind], argv + optind);
    perror("lockstep_driver: exec");
    _exit(127);
  }
  setpgid(subject, subject);  // whichever of the two runs first
  close(input[0]);
  close(ready[1]);

  double* took = malloc((size_t)cycles * sizeof *took);
  if (took == NULL) die("lockstep_driver: malloc");
  awaitReady(ready[0], timeoutMillis);
  if (isSample(0, samples, sampleCount)) printMemory(0);
  for (long i = 0; i < cycles; ++i) {
    const double start = nowMicros();
    if (write(input[1], "\n", 1) != 1) die("lockstep_driver: write");
    awaitReady(ready[0], timeoutMillis);
    took[i] = nowMicros() - start;
    if (isSample(i + 1, samples, sampleCount)) printMemory(i + 1);
  }

  // End of input: the subject exits and leaves its last child running. The
  // subject stays a zombie until its group is killed, so the group's id
  // cannot be reused meanwhile.
  close(input[1]);
  siginfo_t ended;
  memset(&ended, 0, sizeof ended);
  while (waitid(P_PID, (id_t)subject, &ended, WEXITED | WNOWAIT) == -1) {
    if (errno != EINTR) die("lockstep_driver: waitid");
  }
  kill(-subject, SIGTERM);
  int status;
  waitpid(subject, &status, 0);
  subject = -1;

  double sum = 0;
  for (long i = 0; i < cycles; ++i) sum += took[i];
  qsort(took, (size_t)cycles, sizeof *took, compareDoubles);
  printf("cycles=%ld\n", cycles);
  printf("median_us=%.1f\n", took[cycles / 2]);
  printf("mean_us=%.1f\n", sum / (double)cycles);
  printf("min_us=%.1f\n", took[0]);
  printf("p10_us=%.1f\n", took[cycles / 10]);
  printf("p90_us=%.1f\n", took[cycles * 9 / 10]);
  printf("max_us=%.1f\n", took[cycles - 1]);
  printf("subject_exit=%d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  free(took);
  return 0;
}

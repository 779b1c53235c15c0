// Runs a command in a process group of its own, times it from start to exit
// and reports its peak resident memory; then kills what is left of the group
// (a restart-per-line supervisor leaves its last child running).
//
//   timed_run [-i input] -- command [args...]
//
// -i   the command's standard input (default: inherited)
//
// Prints key=value lines on standard error, so the command keeps standard
// output: elapsed_s (monotonic wall time from before the fork until the
// command has exited), maxrss_kib (ru_maxrss as wait4 reports it; read
// VmHWM from /proc for the exact peak) and exit (its status, or 128 plus the
// signal).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double nowSeconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  const char* input = NULL;
  int opt;
  while ((opt = getopt(argc, argv, "+i:")) != -1) {
    if (opt != 'i') return 2;
    input = optarg;
  }
  if (optind >= argc) {
    fputs("usage: timed_run [-i input] -- command [args...]\n", stderr);
    return 2;
  }
  int inputFd = -1;
  if (input != NULL && (inputFd = open(input, O_RDONLY | O_CLOEXEC)) == -1) {
    perror("timed_run: open");
    return 1;
  }

  const double start = nowSeconds();
  const pid_t subject = fork();
  if (subject == -1) {
    perror("timed_run: fork");
    return 1;
  }
  if (subject == 0) {
    setpgid(0, 0);
    if (inputFd != -1) dup2(inputFd, STDIN_FILENO);
    execvp(argv[optind], argv + optind);
    perror("timed_run: exec");
    _exit(127);
  }
  setpgid(subject, subject);  // whichever of the two runs first
  if (inputFd != -1) close(inputFd);

  // Wait without collecting: the zombie keeps the group's id from being
  // reused until the rest of the group has been killed.
  siginfo_t ended;
  memset(&ended, 0, sizeof ended);
  while (waitid(P_PID, (id_t)subject, &ended, WEXITED | WNOWAIT) == -1) {
    if (errno != EINTR) {
      perror("timed_run: waitid");
      kill(-subject, SIGKILL);
      return 1;
    }
  }
  const double elapsed = nowSeconds() - start;
  kill(-subject, SIGTERM);
  int status;
  struct rusage usage;
  while (wait4(subject, &status, 0, &usage) == -1) {
    if (errno != EINTR) {
      perror("timed_run: wait4");
      return 1;
    }
  }
  fprintf(stderr, "elapsed_s=%.6f\nmaxrss_kib=%ld\nexit=%d\n", elapsed, usage.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}

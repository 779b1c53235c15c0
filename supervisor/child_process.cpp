#include "supervisor/child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "cli/frame/io_error.hpp"
#include "cli/frame/never_destroyed.hpp"
#include "cli/frame/syscall.hpp"

namespace supervisor {
namespace {

// The creating thread's mask from before the vfork; its child restores it
// before exec. Guarded by runInteractiveProcess_lock().
sigset_t savedSignalMask;

}  // namespace

ExitCode exitCodeOfWaitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    const int code = WEXITSTATUS(waitStatus);
    if (code == 0) return ExitSuccess{};
    return ExitFailure{code};
  }
  // A death by a signal: the status word itself, the signal number in the
  // low seven bits and 128 for a core dump. waitpid without options reports
  // nothing else; anything else is passed on as it stands.
  return ExitFailure{WIFSIGNALED(waitStatus) ? (waitStatus & 0xFF) : waitStatus};
}

std::mutex& runInteractiveProcess_lock() {
  // Never destroyed: the supervisor thread may be creating a child while
  // the process exits.
  static std::mutex& lock = frame::makeNeverDestroyed<std::mutex>();
  return lock;
}

pid_t runInteractiveProcess(char* const* argv) {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  // SIGINT's handler must not run in the child while it still shares our
  // memory; the child gets the old mask back before exec.
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &savedSignalMask);
  // vfork, not fork: the supervisor's pages are not copied for a child that
  // only execs, and the parent waits until it has.
  const pid_t pid = ::vfork();  // NOLINT(clang-analyzer-security.insecureAPI.vfork)
  if (pid == 0) {
    // Until exec we run on the parent's memory and stack: no allocation, no
    // locks, no exceptions. _exit, not exit, so the parent's atexit hooks do
    // not run here and its buffers are not flushed twice.
    ::sigprocmask(SIG_SETMASK, &savedSignalMask, nullptr);  // NOLINT(clang-analyzer-unix.Vfork)
    // Each standard descriptor goes to the child as itself. On Linux dup2
    // onto the same number changes nothing and fails harmlessly for a closed
    // one; the calls stay as the step where the child's standard descriptors
    // are set, so that a change to what the child gets is made here.
    ::dup2(0, 0);  // NOLINT(clang-analyzer-unix.Vfork)
    ::dup2(1, 1);  // NOLINT(clang-analyzer-unix.Vfork)
    ::dup2(2, 2);  // NOLINT(clang-analyzer-unix.Vfork)
    ::execvp(argv[0], argv);
    ::_exit(127);
  }
  const int vforkErrno = errno;
  ::pthread_sigmask(SIG_SETMASK, &savedSignalMask, nullptr);
  errno = vforkErrno;
  return pid;
}

std::shared_ptr<ChildHandle> createProcess(const CreateProcess& record) {
  pid_t pid;
  int failure = 0;
  {
    std::lock_guard hold(runInteractiveProcess_lock());
    pid = runInteractiveProcess(record.argumentVector);
    if (pid == -1) failure = errno;
  }
  if (pid == -1) throw frame::errnoToIOError("createProcess", failure, nullptr, record.command);
  return std::make_shared<ChildHandle>(pid);
}

ExitCode waitForProcess(ChildHandle& child) {
  {
    std::lock_guard hold(child.lock);
    if (const auto* closed = std::get_if<ClosedHandle>(&child.state)) return closed->exitCode;
  }
  // Wait without collecting and without the lock: the child stays a zombie,
  // so its pid cannot name another process while terminateProcess may still
  // signal it.
  siginfo_t info{};
  if (frame::retryOnEintr([&] { return ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT); }) ==
      -1) {
    const int err = errno;
    if (err == ECHILD) {
      std::lock_guard hold(child.lock);
      child.reapedElsewhere = true;
    }
    throw frame::errnoToIOError("waitForProcess", err, nullptr, std::nullopt);
  }

  std::lock_guard hold(child.lock);
  if (const auto* closed = std::get_if<ClosedHandle>(&child.state)) return closed->exitCode;
  // Collecting and recording under one hold: terminateProcess sees either a
  // child not yet collected or ClosedHandle.
  int status = 0;
  frame::checkedSyscall("waitForProcess", [&] { return ::waitpid(child.pid, &status, 0); });
  const ExitCode code = exitCodeOfWaitStatus(status);
  child.state = ClosedHandle{code};
  return code;
}

void terminateProcess(ChildHandle& child) {
  int failedWith = 0;
  {
    std::lock_guard hold(child.lock);
    // Once collected, the pid may already name another process.
    if (std::holds_alternative<OpenHandle>(child.state) && !child.reapedElsewhere &&
        frame::retryOnEintr([&] { return ::kill(child.pid, SIGTERM); }) == -1) {
      failedWith = errno;
    }
  }
  // The error is built outside the hold: a waitForProcess may be queuing on it.
  if (failedWith != 0) throw frame::errnoToIOError("terminateProcess", failedWith, nullptr, std::nullopt);
}

}  // namespace supervisor

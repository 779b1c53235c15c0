// The program's thin layer over POSIX process control: start a child, wait
// for it, send it SIGTERM.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <variant>

#include "cli/frame/text.hpp"

namespace supervisor {

// What startProcess hands to createProcess. The child always keeps the
// supervisor's working directory, environment, standard descriptors, every
// other descriptor not marked close-on-exec, and process group; no other
// setting is ever asked for, so none is offered. The words reach the child as
// the very bytes the program received for them: nothing is re-encoded,
// quoted, split or expanded.
struct CreateProcess {
  // The command word as text, the file name of the error when no child can be made.
  frame::Text command;
  // The command's bytes, then each argument's, then a null pointer; it
  // outlives the call. The command is run directly, and searched along PATH
  // when it has no "/".
  char* const* argumentVector;
};

struct ExitSuccess {
  friend bool operator==(const ExitSuccess&, const ExitSuccess&) = default;
};
struct ExitFailure {
  int code;  // an exit code, or the raw wait status of a death by a signal
  friend bool operator==(const ExitFailure&, const ExitFailure&) = default;
};
// A death by SIGTERM equals an exit with code 15: both are ExitFailure{15}.
using ExitCode = std::variant<ExitSuccess, ExitFailure>;

// The ExitCode of a wait status: the exit code, or for a death by a signal
// the signal number plus 128 when a core was dumped.
ExitCode exitCodeOfWaitStatus(int waitStatus);

struct OpenHandle {};
struct ClosedHandle {
  ExitCode exitCode;
};

// One started child. Shared by the supervisor thread, which waits on it, and
// the main thread, which terminates it. It owns nothing: dropping it does
// nothing to the child.
struct ChildHandle {
  explicit ChildHandle(pid_t childPid) : pid(childPid) {}
  const pid_t pid;
  std::mutex lock;
  std::variant<OpenHandle, ClosedHandle> state;  // guarded by lock; Open until collected
  // Set when the wait found the child already gone (the system reaps
  // children itself while SIGCHLD is ignored): its pid may name another
  // process by now, so it is never signalled again.
  bool reapedElsewhere = false;  // guarded by lock
};

// Serialises every creation of a child, and guards the signal mask the
// creating thread saves for itself and its child. Lives as long as the process.
std::mutex& runInteractiveProcess_lock();

// Starts the command as a child with vfork and execvp, handing it the
// record's argument vector as it stands (the caller prepares it, long before
// the creation lock is taken), and returns once the child runs it, or has
// already ended with status 127 because the exec failed. Raises an IOError
// (location "createProcess", the command as file name) when no child can be
// created. Called on the supervisor thread.
std::shared_ptr<ChildHandle> createProcess(const CreateProcess& record);

// The creation step: vfork with SIGINT blocked around it; in the child the
// saved mask is restored before execvp, and _exit(127) follows a failed
// exec. Returns the pid, or -1 with errno set. Call it only while holding
// runInteractiveProcess_lock(). `argv` is null-terminated.
pid_t runInteractiveProcess(char* const* argv);

// Blocks the calling thread alone until the child has ended, collects it and
// returns its ExitCode; on a closed handle returns the recorded code without
// a system call. Collecting and recording are one step as far as
// terminateProcess can see. Raises an IOError (location "waitForProcess")
// when the wait fails for another reason than EINTR.
ExitCode waitForProcess(ChildHandle& child);

// Sends SIGTERM to the child's pid alone while the handle is open, nothing
// once it is closed or the system has reaped the child itself. Never waits
// for the child. Raises an IOError (location "terminateProcess") when the
// signal cannot be sent.
void terminateProcess(ChildHandle& child);

}  // namespace supervisor

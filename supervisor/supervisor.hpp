// The entry of the restart supervisor and the road by which a line becomes a restart.
#pragma once

#include <concepts>

#include "supervisor/command_line.hpp"
#include "supervisor/supervise_loop.hpp"

namespace supervisor {

// Anything that tells, one call per line, whether another line has begun.
template <class S>
concept LineSource = requires(S source) {
  { source.nextLine() } -> std::same_as<bool>;
};

// The state behind tandrelix, shared by the supervisor thread and the
// trigger. The program has one, and it is never destroyed: the supervisor
// thread may still use it while the process exits.
class ChildSupervisor {
 public:
  explicit ChildSupervisor(CommandLine words) : commandLine(std::move(words)) {}
  ChildSupervisor(const ChildSupervisor&) = delete;
  ChildSupervisor& operator=(const ChildSupervisor&) = delete;

  // One restart, on the main thread: take the current child's handle
  // (waiting until there is one), send it SIGTERM unless collected, take the
  // cycle's token. Does not wait for the child to end. Raises
  // MailboxAbandoned when the supervisor thread has ended and no handle is
  // left, the IOError of terminateProcess, and UserInterrupt.
  void restartChild();

  // Declared in this order so that readySlot is created before childSlot.
  ReadySlot readySlot;
  ChildSlot childSlot;
  const CommandLine commandLine;
};

// The trigger: runs restartChild once per line of a source, strictly one
// after another, and returns at the source's end. Errors pass out unchanged.
class RestartPerLine {
 public:
  explicit RestartPerLine(ChildSupervisor& state) : supervisor(&state) {}

  template <LineSource Source>
  void operator()(Source& lines) const {
    while (lines.nextLine()) supervisor->restartChild();
  }

 private:
  ChildSupervisor* supervisor;
};

// Creates readySlot and childSlot, starts the detached supervisor thread
// over the Command line and returns the trigger at once, waiting for
// neither the thread nor the first child. Raises std::system_error when the
// thread cannot be created.
RestartPerLine tandrelix(CommandLine commandLine);

}  // namespace supervisor

#include "supervisor/supervisor.hpp"

#include <thread>

#include "cli/frame/never_destroyed.hpp"

namespace supervisor {

void ChildSupervisor::restartChild() {
  std::shared_ptr<ChildHandle> child = childSlot.take();
  terminateProcess(*child);
  readySlot.take();  // never waits: the token was put before the handle
}

RestartPerLine tandrelix(CommandLine commandLine) {
  // Never destroyed: the supervisor thread may still use it while the
  // process exits.
  ChildSupervisor* state = &frame::makeNeverDestroyed<ChildSupervisor>(std::move(commandLine));
  // Detached: the process ends while the thread may still wait for its
  // child, and nothing ever joins, stops or signals it.
  std::thread([state] { runSupervisorThread(state->readySlot, state->commandLine, state->childSlot); }).detach();
  return RestartPerLine(*state);
}

}  // namespace supervisor

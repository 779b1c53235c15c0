#include "supervisor/supervise_loop.hpp"

#include "cli/frame/error_output.hpp"
#include "cli/frame/io_error.hpp"
#include "supervisor/failure_report.hpp"

namespace supervisor {

std::shared_ptr<ChildHandle> startProcess(const CommandLine& commandLine) {
  if (commandLine.words().empty()) throw frame::ErrorCall(U"startProcess must accept at least one argument");
  // The argument vector was built with the Command line, once for every child.
  return createProcess(CreateProcess{commandLine.words().front().text, commandLine.argumentVector()});
}

void superviseLoop(ReadySlot& readySlot, const CommandLine& commandLine, ChildSlot& childSlot) {
  for (;;) {
    // The only wait for a restart: the previous token must have been taken.
    readySlot.put(Token{});
    std::shared_ptr<ChildHandle> child = startProcess(commandLine);
    childSlot.put(child);
    const ExitCode exitCode = waitForProcess(*child);
    child.reset();  // a cycle hands nothing on to the next
    // 15 is also what our own SIGTERM leaves, so it is never reported.
    if (const auto* failure = std::get_if<ExitFailure>(&exitCode); failure != nullptr && failure->code != 15) {
      reportFailure(commandLine, failure->code);
    }
  }
}

void runSupervisorThread(ReadySlot& readySlot, const CommandLine& commandLine, ChildSlot& childSlot) noexcept {
  try {
    superviseLoop(readySlot, commandLine, childSlot);
  } catch (...) {
    frame::childHandler(std::current_exception());
  }
  // Only after the message: the main thread's own message must come second.
  readySlot.abandon();
  childSlot.abandon();
}

}  // namespace supervisor

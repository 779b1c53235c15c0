#include "cli/frame/main_runner.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "cli/frame/error_output.hpp"
#include "cli/frame/interrupt.hpp"
#include "cli/frame/io_error.hpp"
#include "cli/frame/signals.hpp"
#include "cli/frame/std_streams.hpp"

namespace frame {
namespace {

bool isBrokenStdout(const IOError& error) {
  return error.kind == IOErrorType::ResourceVanished && error.errorNumber == EPIPE && error.handle == &stdoutStream();
}

// What ends the process after an error left main. An error raised on the
// way starts the handling again with that error.
[[noreturn]] void handleTopLevel(std::exception_ptr error) {
  for (;;) {
    try {
      flushStdHandles();
      try {
        std::rethrow_exception(error);
      } catch (const UserInterrupt&) {
        shutdownAndSignal(SIGINT);
      } catch (const IOError& ioError) {
        // A reader that went away is how pipelines end, not a failure.
        if (isBrokenStdout(ioError)) shutdownAndExit(0);
        uncaughtExceptionHandler(ioError);
        shutdownAndExit(1);
      } catch (const std::exception& other) {
        uncaughtExceptionHandler(other);
        shutdownAndExit(1);
      } catch (...) {
        errorBelch("unknown exception");
        shutdownAndExit(1);
      }
    } catch (...) {
      error = std::current_exception();
    }
  }
}

// The steps both ways of ending share, before the last one.
void runExitSequence() {
  flushStdHandles();
  stopSignalService();
  resetDefaultHandlers();
}

}  // namespace

void runMain(void (*body)()) {
  becomeInterruptTarget();
  installInterruptHandler();
  try {
    body();
    // An interrupt that came while the main thread was busy with no wait
    // that looks at it still ends the process by SIGINT.
    throwIfInterrupted();
  } catch (...) {
    retireInterruptTarget();
    handleTopLevel(std::current_exception());
  }
  retireInterruptTarget();
}

void flushStdHandles() noexcept {
  try {
    flushStream(stdoutStream());
  } catch (...) {
    // Errors of the flushes at the end never change how the process ends.
  }
  try {
    flushStream(stderrStream());
  } catch (...) {
  }
}

void shutdownAndExit(int status) {
  runExitSequence();
  // exit, not _exit: nothing of ours is destroyed by it, since every object
  // another thread can still touch is never freed.
  std::exit(status);
}

void shutdownAndSignal(int signal) {
  runExitSequence();
  ::kill(::getpid(), signal);
  // Still alive only when the signal is blocked: let it in here, and if
  // even that does not end the process, end it in order.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::exit(128 + signal);
}

}  // namespace frame

// Runs the program's main on the main thread and ends the process: how the
// main thread's outcome becomes the exit status or the death by SIGINT.
#pragma once

namespace frame {

// Runs `body` on the main thread as the interrupt target, with the
// top-level handling of every error that leaves it. Returns only when
// `body` returns.
void runMain(void (*body)());

// Flushes standard output, then standard error, ignoring failures.
void flushStdHandles() noexcept;

// The exit sequence: flush, stop the signal service, reset the handlers,
// then exit with the status or send the signal to the process itself.
[[noreturn]] void shutdownAndExit(int status);
[[noreturn]] void shutdownAndSignal(int signal);

}  // namespace frame

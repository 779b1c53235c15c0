// The frame around the program's main: how the main thread's outcome
// becomes the exit status or the death by SIGINT.
#pragma once

#include <span>

namespace cli {

// The process argument vector, kept at start-up for main to read.
void setArgumentVector(int argc, char** argv);
std::span<char* const> argumentVector();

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

}  // namespace cli

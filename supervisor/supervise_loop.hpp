// The whole life of the supervisor thread.
#pragma once

#include <memory>

#include "supervisor/child_process.hpp"
#include "supervisor/command_line.hpp"
#include "supervisor/single_slot_mailbox.hpp"

namespace supervisor {

// What readySlot carries: each one lets one child start.
struct Token {};

using ReadySlot = SingleSlotMailbox<Token>;
using ChildSlot = SingleSlotMailbox<std::shared_ptr<ChildHandle>>;

// The endless cycle: put a token into readySlot (waits for a restart once a
// token is there), start the child, put its handle into childSlot, wait for
// it, report an exit other than 0 and 15. Left only by an error.
[[noreturn]] void superviseLoop(ReadySlot& readySlot, const CommandLine& commandLine, ChildSlot& childSlot);

// Starts the Command line as a child. Raises ErrorCall "startProcess must
// accept at least one argument" for an empty one; the errors of
// createProcess pass through.
std::shared_ptr<ChildHandle> startProcess(const CommandLine& commandLine);

// The body of the supervisor thread: superviseLoop under childHandler, then,
// once an error has been written, both slots abandoned as its last act.
void runSupervisorThread(ReadySlot& readySlot, const CommandLine& commandLine, ChildSlot& childSlot) noexcept;

}  // namespace supervisor

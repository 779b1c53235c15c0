// The one line by which the supervisor tells that a child ended badly.
#pragma once

#include "cli/frame/text.hpp"
#include "supervisor/command_line.hpp"

namespace supervisor {

// "Process [" + the words joined by single blanks + "] failed with exit-status [" + code + "]",
// each word as its text.
frame::Text failureReportText(const CommandLine& commandLine, int code);

// Writes the failure line on standard output with writeLine and returns once
// it has been handed to descriptor 1. Raises the IOError of writeLine.
// Called on the supervisor thread.
void reportFailure(const CommandLine& commandLine, int code);

}  // namespace supervisor

// The signal dispositions of the process and the forwarding of SIGINT.
#pragma once

#include <csignal>

namespace cli {

// Start-up dispositions: SIGINT ends the process, SIGPIPE is caught by a
// handler that does nothing, SIGTSTP stops the process. Taken over also when
// inherited as ignored. A failure writes a warning and start-up goes on.
void initDefaultHandlers();

// SIGINT, SIGPIPE and SIGTSTP back to their default actions.
void resetDefaultHandlers();

// Starts the service thread that receives SIGINT from generic_handler and
// starts a short-lived thread running the interrupt action for each.
void startSignalService();
// Stops it; signals that come later are dropped.
void stopSignalService();

// Installs generic_handler for SIGINT (SA_RESETHAND, SA_SIGINFO), with SIGINT
// blocked in the calling thread meanwhile.
void installInterruptHandler();

extern "C" void empty_handler(int);
extern "C" void sigtstp_handler(int);
extern "C" void generic_handler(int, siginfo_t*, void*);

}  // namespace cli

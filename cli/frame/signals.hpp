// The signal dispositions of the process and the forwarding of SIGINT.
#pragma once

#include <csignal>

namespace frame {

// Start-up dispositions: SIGINT ends the process, SIGPIPE is caught by a
// handler that does nothing, SIGTSTP stops the process. Taken over also when
// inherited as ignored. A failure writes a warning and start-up goes on.
void initDefaultHandlers();

// SIGINT, SIGPIPE and SIGTSTP back to their default actions.
void resetDefaultHandlers();

// Sets up the interrupt path: the signal pipe, the descriptor that wakes a
// wait for input, and the service thread that receives SIGINT from
// generic_handler and starts a short-lived thread running the interrupt
// action for each. When any part cannot be had (descriptors or threads run
// out), writes one warning and leaves the path unused: SIGINT then stays at
// its default action, so it still ends the process at once.
void startSignalService();
// Stops it; signals that come later are dropped.
void stopSignalService();

// Installs generic_handler for SIGINT (SA_RESETHAND, SA_SIGINFO), or the
// default action when the interrupt path could not be set up, with SIGINT
// blocked in the calling thread meanwhile.
void installInterruptHandler();

extern "C" void empty_handler(int);
extern "C" void sigtstp_handler(int);
extern "C" void generic_handler(int, siginfo_t*, void*);

}  // namespace frame

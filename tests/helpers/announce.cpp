// A child that announces its start and the SIGTERM that stops it.
// Markers: "started <pid>" at once; "stopped <pid> <sender pid>" on SIGTERM.
// Without an argument it then dies of the SIGTERM, as a program with the
// default action would; given a number, it exits with that code instead.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/helpers/marker.hpp"

namespace {

int exitCodeAfterTerm = -1;  // -1: die of the signal itself

extern "C" void onTerm(int, siginfo_t* info, void*) {
  helper::MarkerLine().word("stopped").number(::getpid()).number(info->si_pid).send();
  if (exitCodeAfterTerm >= 0) ::_exit(exitCodeAfterTerm);
  // The raised SIGTERM is delivered as the handler returns. Should either
  // call fail, the exit status still differs from every other end.
  if (::signal(SIGTERM, SIG_DFL) == SIG_ERR || ::raise(SIGTERM) != 0) ::_exit(128 + SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  helper::initMarker();
  if (argc > 1) exitCodeAfterTerm = std::atoi(argv[1]);
  struct sigaction action {};
  action.sa_sigaction = onTerm;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  helper::MarkerLine().word("started").number(::getpid()).send();
  helper::admitSigterm();
  for (;;) ::pause();
}

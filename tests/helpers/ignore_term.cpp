// A child that takes no notice of SIGTERM, and leaves when the test says so.
// It catches SIGTERM rather than ignoring it, so that the test sees each one.
// Markers: "started <pid>"; "ignored <pid> <sender pid>" for each SIGTERM;
// "leaving <pid>" on SIGUSR1, after which it exits with status 0.
#include <signal.h>
#include <unistd.h>

#include "tests/helpers/marker.hpp"

namespace {

extern "C" void onTerm(int, siginfo_t* info, void*) {
  helper::MarkerLine().word("ignored").number(::getpid()).number(info->si_pid).send();
}

extern "C" void onUsr1(int) {
  helper::MarkerLine().word("leaving").number(::getpid()).send();
  ::_exit(0);
}

}  // namespace

int main() {
  helper::initMarker();
  struct sigaction action {};
  action.sa_sigaction = onTerm;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  struct sigaction leave {};
  leave.sa_handler = onUsr1;
  sigemptyset(&leave.sa_mask);
  ::sigaction(SIGUSR1, &leave, nullptr);
  helper::MarkerLine().word("started").number(::getpid()).send();
  helper::admitSigterm();
  for (;;) ::pause();
}

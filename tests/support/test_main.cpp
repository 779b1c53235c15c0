// Entry of the supervisor unit tests: sets up the process the way the
// program's start-up does before GoogleTest runs anything.
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdio>

#include "cli/frame/error_output.hpp"

namespace {

// Caught rather than ignored, as in the program, so that a write into a pipe
// without a reader fails with EPIPE instead of killing the test process, and
// children still start with the default action.
extern "C" void ignoreBrokenPipe(int) {}

}  // namespace

// Many cases run in a forked process that ends with _exit, which skips the
// sanitizer's verdict at exit; a race must end such a case at once instead.
extern "C" const char* __tsan_default_options() {
  return "halt_on_error=1";
}

int main(int argc, char** argv) {
  // The codecs and the streams follow the character-type locale; the tests
  // expect UTF-8 there, whatever the environment says.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
    std::fprintf(stderr, "supervisor_unit_tests: the C.UTF-8 locale is missing\n");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = ignoreBrokenPipe;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGPIPE, &action, nullptr) != 0) {
    std::perror("supervisor_unit_tests: sigaction SIGPIPE");
    return 1;
  }
  // A case killed by the test timeout still shows how far it got.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The supervisor thread's messages begin with it.
  frame::setProgName(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

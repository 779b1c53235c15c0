// Entry of every test program: sets up the process the way the program's
// start-up does before GoogleTest runs anything.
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

int main(int argc, char** argv) {
  // Messages of the program's own code begin with it, and so do those below.
  frame::setProgName(argc, argv);
  // The codecs and the streams follow the character-type locale; the tests
  // expect UTF-8 there, whatever the environment says.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
    frame::errorBelch("the C.UTF-8 locale is missing");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = ignoreBrokenPipe;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGPIPE, &action, nullptr) != 0) {
    frame::sysErrorBelch("sigaction SIGPIPE");
    return 1;
  }
  // A test killed by the runner's timeout still shows how far it got.
  if (std::setvbuf(stdout, nullptr, _IOLBF, 0) != 0) {
    frame::errorBelch("standard output cannot be made line-buffered");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

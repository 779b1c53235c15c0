// Entry of the frame unit tests: sets up the process the way the program's
// start-up does before GoogleTest runs anything.
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdio>

namespace {

// Caught rather than ignored, as in the program, so that a write into a pipe
// without a reader fails with EPIPE instead of killing the test process.
extern "C" void ignoreBrokenPipe(int) {}

}  // namespace

int main(int argc, char** argv) {
  // The codecs and the streams follow the character-type locale; the tests
  // expect UTF-8 there, whatever the environment says.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
    std::fprintf(stderr, "frame_unit_tests: the C.UTF-8 locale is missing\n");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = ignoreBrokenPipe;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGPIPE, &action, nullptr) != 0) {
    std::perror("frame_unit_tests: sigaction SIGPIPE");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// Standard input that is not valid text in the locale's encoding ends
// tandrelix with status 1 and a message, after the restarts for the lines
// that began before the bad bytes.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/e2e/harness.hpp"

namespace e2e {
namespace {

const std::string decodingError = "tandrelix: <stdin>: nextLine: invalid argument (invalid byte sequence)\n";

TEST(BadInput, EndsTandrelixAfterTheRestartsForTheLinesBeforeIt) {
  const struct {
    const char* name;
    const char* locale;
    std::string input;
    bool endInput;  // close standard input after it; otherwise it stays open
    int restarts;   // 0 or 1
  } cases[] = {
      {"0xFF after a good line", "C.UTF-8", "a\n\xff\n", false, 1},
      {"0xFF in mid-line", "C.UTF-8", "a\xff\n", false, 1},
      {"0xFF at the very start", "C.UTF-8", "\xff\n", false, 0},
      {"a character cut off by the end of input", "C.UTF-8", "a\n\xe2\x82", true, 1},
      {"0xE2 0x41, known bad before more input", "C.UTF-8", "a\n\xe2\x41", false, 1},
      {"an encoded surrogate", "C.UTF-8", "a\n\xed\xa0\x80\n", false, 1},
      {"an overlong form", "C.UTF-8", "a\n\xc0\x80\n", false, 1},
      {"a byte above 0x7F in the C locale", "C", "a\n\x80\n", false, 1},
      {"UTF-8 in the C locale", "C", "a\n\xc3\xa9\n", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.locale = c.locale;
    options.blockedSignals = {SIGTERM};  // so that every restart shows (see announce)
    Tandrelix run({helperPath("announce")}, options);
    const pid_t first = expectStarted(run);
    run.writeStdin(c.input);
    if (c.endInput) run.closeStdin();
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(1));
    // The first child was running when the input came, so the first
    // restart's stop shows for certain; it may arrive after tandrelix's end.
    if (c.restarts == 1) expectStoppedByTandrelix(run, first);
    run.killGroup();
    EXPECT_EQ(run.readStderrToEnd(), decodingError);
    // No further restart: no other child was stopped by tandrelix.
    for (const Marker& marker : run.remainingMarkers()) {
      EXPECT_FALSE(marker.event == "stopped" && marker.rest == std::vector<std::string>{std::to_string(run.pid())})
          << marker;
    }
  }
}

}  // namespace
}  // namespace e2e

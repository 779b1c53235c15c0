// Each line of standard input restarts the child exactly once, as soon as the
// line has begun, and input is read only when the next line is needed.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "tests/e2e/harness.hpp"

namespace e2e {
namespace {

// Started with SIGTERM blocked, which the children inherit: a SIGTERM sent
// to a child right after its exec then waits until the helper has announced
// itself, so every restart shows in the markers.
Options childrenSeeEverySigterm() {
  Options options;
  options.blockedSignals = {SIGTERM};
  return options;
}

// The number of read calls tandrelix's main thread, the only reader of
// standard input, has made so far. (The figure for the whole process would
// also count the reads of every child it has collected.)
long readCallsOf(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/io");
  for (std::string name; io >> name;) {
    long value = 0;
    io >> value;
    if (name == "syscr:") return value;
  }
  throw std::runtime_error("no syscr in /proc/<pid>/task/<pid>/io");
}

TEST(Lines, TheFirstChildStartsWithoutAnyInput) {
  Tandrelix run({helperPath("announce")});
  const pid_t first = expectStarted(run);
  run.closeStdin();
  EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
  expectRunningUntouched(run, first);
}

// `begin` starts the line and must restart the child by itself; `rest`, sent
// after that restart, must restart nothing.
TEST(Lines, EveryKindOfLineRestartsTheChildExactlyOnceWhenItBegins) {
  const struct {
    const char* name;
    std::string begin;
    std::string rest;
  } cases[] = {
      {"an empty line", "\n", ""},
      {"a line ended by CR LF", "a\r\n", ""},
      {"a line with CRs and no LF", "a\r", "b\r"},
      {"a line whose LF comes later", "abc", "\n"},
      {"a line holding NUL", std::string("a\0", 2), std::string("b\0\n", 3)},
      {"a line of multibyte characters", "\xc3\xa9", "\xe2\x82\xac\xf0\x9f\x98\x80\n"},
      {"a line of five megabytes", "x", std::string(5 << 20, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tandrelix run({helperPath("announce")}, childrenSeeEverySigterm());
    const pid_t first = expectStarted(run);
    run.writeStdin(c.begin);
    const pid_t second = expectRestart(run, first);
    run.writeStdin(c.rest);
    run.closeStdin();
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
    expectRunningUntouched(run, second);
  }
}

TEST(Lines, LinesThatArriveTogetherGetTheirRestartsWithNoReadBetween) {
  Tandrelix run({helperPath("announce")}, childrenSeeEverySigterm());
  pid_t child = expectStarted(run);
  const long readsBefore = readCallsOf(run.pid());
  run.writeStdin("x\ny\nz\n");
  for (int restart = 0; restart < 3; ++restart) child = expectRestart(run, child);
  // The fourth child runs, so the third restart has returned: one read
  // brought all three lines, and the next one waits for more input.
  EXPECT_EQ(readCallsOf(run.pid()) - readsBefore, 1);
  run.closeStdin();
  EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
  expectRunningUntouched(run, child);
}

// The euro sign's first byte comes in the read of the first line, its other
// two in the next read: the decoder keeps the piece and completes it, and
// the line it begins restarts the child once it is whole.
TEST(Lines, ACharacterSplitBetweenTwoReadsIsDecodedWholeAndBeginsTheNextLine) {
  Tandrelix run({helperPath("announce")}, childrenSeeEverySigterm());
  const pid_t first = expectStarted(run);
  const long readsBefore = readCallsOf(run.pid());
  run.writeStdin("x\n\xe2");  // one write, so one read takes all three bytes
  const pid_t second = expectRestart(run, first);
  run.writeStdin("\x82\xac\n");
  const pid_t third = expectRestart(run, second);
  // The character did arrive in two reads; the next one waits for input.
  EXPECT_EQ(readCallsOf(run.pid()) - readsBefore, 2);
  run.closeStdin();
  EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
  expectRunningUntouched(run, third);
  run.killGroup();
  EXPECT_EQ(run.readStderrToEnd(), "");
}

TEST(Lines, AChildThatIgnoresSigtermHoldsUpLaterRestartsAndNothingMoreIsRead) {
  Tandrelix run({helperPath("ignore_term")}, childrenSeeEverySigterm());
  const pid_t first = expectStarted(run);
  // Two empty lines, then a long third line: more than one read can take.
  const std::string input = "\n\n" + std::string(20000, 'x');
  const int oneRead = 8096;
  run.writeStdin(input);
  expectIgnoredByTandrelix(run, first);
  // The second restart waits for a child that cannot start while the first
  // one runs; meanwhile the rest of the input stays in the pipe.
  EXPECT_EQ(run.unreadStdinBytes(), static_cast<int>(input.size()) - oneRead);

  ASSERT_EQ(::kill(first, SIGUSR1), 0);
  EXPECT_EQ(run.readMarker().line, "leaving " + std::to_string(first));
  const pid_t second = expectStarted(run);
  expectIgnoredByTandrelix(run, second);
  // The third line began inside the first read; its restart waits now.
  EXPECT_EQ(run.unreadStdinBytes(), static_cast<int>(input.size()) - oneRead);

  ASSERT_EQ(::kill(second, SIGUSR1), 0);
  EXPECT_EQ(run.readMarker().line, "leaving " + std::to_string(second));
  const pid_t third = expectStarted(run);
  expectIgnoredByTandrelix(run, third);
  run.closeStdin();
  EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
  EXPECT_EQ(run.unreadStdinBytes(), 0);
  ASSERT_EQ(::kill(third, SIGUSR1), 0);
  EXPECT_EQ(run.readMarker().line, "leaving " + std::to_string(third));
}

TEST(Reports, AFailedExitIsReportedOnStandardOutputAsSoonAsTheChildHasEnded) {
  const std::string exitWith = helperPath("exit_with");
  const std::string announce = helperPath("announce");
  const struct {
    std::vector<std::string> words;
    bool restartFirst;  // the child ends on a restart's SIGTERM
    std::string report;
  } cases[] = {
      {{exitWith, "3"}, false, "Process [" + exitWith + " 3] failed with exit-status [3]"},
      {{exitWith, "255", "a b", "", "[x]"},
       false,
       "Process [" + exitWith + " 255 a b  [x]] failed with exit-status [255]"},
      {{announce, "7"}, true, "Process [" + announce + " 7] failed with exit-status [7]"},
      {{announce, "143"}, true, "Process [" + announce + " 143] failed with exit-status [143]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    Tandrelix run(c.words);
    if (c.restartFirst) {
      const pid_t child = expectStarted(run);
      run.writeStdin("\n");
      expectStoppedByTandrelix(run, child);
    }
    // Read while tandrelix still runs: the report left at its newline.
    EXPECT_EQ(run.readStdoutLine(), c.report);
    run.closeStdin();
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
  }
}

TEST(Reports, AChildEndingWithStatusZeroOrFifteenIsNotReported) {
  for (const char* code : {"0", "15"}) {
    SCOPED_TRACE(code);
    Tandrelix run({helperPath("exit_with"), code});
    EXPECT_EQ(run.readMarker().event, "exiting");
    run.writeStdin("\n");
    EXPECT_EQ(run.readMarker().event, "exiting");
    run.closeStdin();
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
    run.killGroup();
    EXPECT_EQ(run.readStdoutToEnd(), "");
  }
}

}  // namespace
}  // namespace e2e

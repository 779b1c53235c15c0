// tandrelix at the edges of its descriptors: standard descriptors it starts
// without, a standard input that can never be read, and too few descriptors
// for its interrupt handling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.hpp"

namespace e2e {
namespace {

const std::string badStdin = "tandrelix: <stdin>: nextLine: invalid argument (Bad file descriptor)";

bool has(const std::vector<int>& fds, int fd) {
  return std::find(fds.begin(), fds.end(), fd) != fds.end();
}

std::string describe(const std::vector<int>& closed) {
  std::string text = "closed:";
  for (const int fd : closed) text += " " + std::to_string(fd);
  return text;
}

// The descriptors a child should list: the standard ones that were open and
// the marker pipe, nothing of tandrelix's own.
std::string expectedFds(const Marker& marker, const std::vector<int>& closed) {
  std::string line = "fds " + std::to_string(marker.pid);
  for (const int fd : {0, 1, 2}) {
    if (!has(closed, fd)) line += " " + std::to_string(fd);
  }
  return line + " " + std::to_string(markerFdNumber);
}

const std::vector<std::vector<int>> everyMix = {{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};

TEST(ClosedDescriptors, TheChildGetsExactlyTheStandardDescriptorsThatWereOpen) {
  for (const auto& closed : everyMix) {
    SCOPED_TRACE(describe(closed));
    Options options;
    options.closedFds = closed;
    Tandrelix run({helperPath("show_fds")}, options);
    if (has(closed, 0)) {
      // tandrelix ends at its first read and does not wait for the first
      // child: whatever children it started must have the right set.
      run.waitForExit();
      run.killGroup();
#ifndef TANDRELIX_E2E_SANITIZED
      // A sanitizer's leak check at exit opens files of its own, which a
      // child started meanwhile inherits.
      for (const Marker& marker : run.remainingMarkers()) EXPECT_EQ(marker.line, expectedFds(marker, closed));
#endif
      continue;
    }
    for (int child = 0; child < 2; ++child) {
      if (child > 0) run.writeStdin("\n");
      const Marker fds = run.readMarker();
      ASSERT_EQ(fds.event, "fds");
      EXPECT_EQ(fds.line, expectedFds(fds, closed)) << "child " << child;
    }
    run.closeStdin();
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
  }
}

TEST(ClosedDescriptors, AClosedStandardInputFailsAtTheFirstRead) {
  for (const auto& closed : everyMix) {
    if (!has(closed, 0)) continue;
    SCOPED_TRACE(describe(closed));
    Options options;
    options.closedFds = closed;
    Tandrelix run({helperPath("announce")}, options);
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(1));
    run.killGroup();
    EXPECT_EQ(run.readStderrToEnd(), has(closed, 2) ? "" : badStdin + "\n");
  }
}

TEST(ClosedDescriptors, AReportIntoAClosedStandardOutputEndsTheSupervisorThread) {
  for (const auto& closed : std::vector<std::vector<int>>{{1}, {1, 2}}) {
    SCOPED_TRACE(describe(closed));
    Options options;
    options.closedFds = closed;
    Tandrelix run({helperPath("exit_with"), "3"}, options);
    const Marker exiting = run.readMarker();
    ASSERT_EQ(exiting.event, "exiting");
    if (!has(closed, 2)) {
      EXPECT_EQ(run.readStderrLine(), "tandrelix: <stdout>: writeLine: invalid argument (Bad file descriptor)");
    } else {
      // Nothing to read: wait until tandrelix has collected the child, so
      // that no line can stop it before it has exited with its 3.
      const auto giveUp = std::chrono::steady_clock::now() + hangGuard;
      while (::kill(exiting.pid, 0) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the child was never collected";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // The first line takes the ended child's handle; the second finds no
    // child and no supervisor thread to start one.
    run.writeStdin("\n\n");
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(1));
  }
}

TEST(ClosedDescriptors, MessagesIntoAClosedStandardErrorAreLostAndNothingElseChanges) {
  Options options;
  options.closedFds = {2};
  Tandrelix run({helperPath("exit_with"), "3"}, options);
  ASSERT_EQ(run.readMarker().event, "exiting");
  EXPECT_EQ(run.readStdoutLine(), "Process [" + helperPath("exit_with") + " 3] failed with exit-status [3]");
  run.writeStdin("\n");
  ASSERT_EQ(run.readMarker().event, "exiting");
  run.closeStdin();
  EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
}

TEST(ClosedDescriptors, SigintEndsTheProgramBySigintWhicheverAreClosed) {
  for (const auto& closed : everyMix) {
    if (has(closed, 0)) continue;  // that run ends by itself at once
    SCOPED_TRACE(describe(closed));
    Options options;
    options.closedFds = closed;
    Tandrelix run({helperPath("announce")}, options);
    expectStarted(run);
    ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
    EXPECT_EQ(run.waitForExit(), ExitStatus::signaled(SIGINT));
  }
}

TEST(UnreadableStandardInput, GivesTheReadErrorInsteadOfWaiting) {
  const TemporaryFolder folder("stdin");
  const std::string fifo = folder.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO's reader keeps its write-only opening from blocking.
  UniqueFd fifoReader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(fifoReader);
  auto [pipeRead, pipeWrite] = makePipe();
  const struct {
    const char* what;
    UniqueFd fd;
  } cases[] = {
      {"the write end of a pipe whose reader is alive", std::move(pipeWrite)},
      {"a FIFO opened write-only", UniqueFd(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC))},
      {"a regular file opened write-only",
       UniqueFd(::open((folder.path() + "/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.fd);
    const int flagsBefore = ::fcntl(c.fd.get(), F_GETFL);
    Options options;
    options.stdinFd = c.fd.get();
    Tandrelix run({helperPath("announce")}, options);
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(1));
    EXPECT_EQ(run.readStderrLine(), badStdin);
    EXPECT_EQ(::fcntl(c.fd.get(), F_GETFL), flagsBefore) << "the descriptor's flags changed";
  }
}

// With the limit on descriptors set just above those tandrelix starts with
// (0 to 2 and the marker pipe at 3), the signal pipe, the wake-up descriptor
// for the input wait, or neither of them cannot be made.
TEST(FewDescriptors, SigintStillEndsTheProgramAtOnceWhileItWaitsForInput) {
#ifdef TANDRELIX_E2E_SANITIZED
  GTEST_SKIP() << "a sanitized tandrelix links dynamically and cannot load its runtime under such a limit";
#endif
  const struct {
    int limit;
    const char* warning;
  } cases[] = {
      {4, "tandrelix: warning: failed to create the signal pipe: Too many open files"},
      {5, "tandrelix: warning: failed to create the signal pipe: Too many open files"},
      {6, "tandrelix: warning: failed to create the interrupt wake-up descriptor: Too many open files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("descriptor limit " + std::to_string(c.limit));
    Options options;
    options.launcher = {"prlimit", "--nofile=" + std::to_string(c.limit)};
    // The child shares the limit and may not even load its libraries; all
    // that matters is that it ends and is reported.
    Tandrelix run({helperPath("exit_with"), "3"}, options);
    EXPECT_EQ(run.readStderrLine(), c.warning);
    const std::string reportStart = "Process [" + helperPath("exit_with") + " 3] failed with exit-status [";
    for (int child = 0; child < 2; ++child) {
      if (child > 0) run.writeStdin("\n");  // supervision goes on as usual
      const auto report = run.readStdoutLine();
      ASSERT_TRUE(report.has_value());
      EXPECT_EQ(report->substr(0, reportStart.size()), reportStart) << *report;
    }
    // The report came from the supervisor thread, so main has set up SIGINT
    // and waits for the next line.
    ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
    EXPECT_EQ(run.waitForExit(), ExitStatus::signaled(SIGINT));
    run.killGroup();
    // The children may write the loader's complaint; tandrelix says nothing more.
    EXPECT_EQ(run.readStderrToEnd().find("tandrelix:"), std::string::npos) << "one warning only";
  }
}

}  // namespace
}  // namespace e2e

// The end of standard input ends tandrelix with status 0 at once; the child
// keeps running, and descriptor 0 is closed on the way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include "tests/e2e/harness.hpp"

namespace e2e {
namespace {

TEST(EndOfInput, EndsTandrelixWithStatusZeroAndLeavesTheLastChildRunning) {
  for (const char* input : {"", "\n", "last line without LF"}) {
    SCOPED_TRACE(input);
    Options options;
    options.blockedSignals = {SIGTERM};  // so that every restart shows (see announce)
    Tandrelix run({helperPath("announce")}, options);
    pid_t child = expectStarted(run);
    run.writeStdin(input);
    if (*input != '\0') child = expectRestart(run, child);
    run.closeStdin();
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
    expectRunningUntouched(run, child);
    run.killGroup();
    EXPECT_EQ(run.readStdoutToEnd(), "");
    EXPECT_EQ(run.readStderrToEnd(), "");
  }
}

TEST(EndOfInput, AnEmptyInputFromTheStartEndsTandrelixWithStatusZero) {
  UniqueFd empty(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(empty);
  Options options;
  options.stdinFd = empty.get();
  Tandrelix run({helperPath("announce")}, options);
  EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
  run.killGroup();
  EXPECT_EQ(run.readStderrToEnd(), "");
}

// tandrelix is held before its exit: the exit flushes standard output, which
// must wait while the supervisor thread writes part of a report into a full
// pipe. Standard input is a socket whose other end the test keeps, so the
// test learns when the last descriptor of tandrelix's end is closed.
TEST(EndOfInput, DescriptorZeroIsClosedBeforeTandrelixExits) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd ours(ends[0]), theirs(ends[1]);
  auto [outputRead, outputWrite] = makePipe();
  const int pipeSize = ::fcntl(outputWrite.get(), F_SETPIPE_SZ, 4096);
  ASSERT_GT(pipeSize, 0);
  // A report longer than the pipe: its first write cannot complete.
  const std::string filler(static_cast<std::size_t>(pipeSize) * 3, 'x');
  Options options;
  options.stdinFd = theirs.get();
  options.stdoutFd = outputWrite.get();
  const std::string exitWith = helperPath("exit_with");
  Tandrelix run({exitWith, "1", filler}, options);
  theirs.reset();
  outputWrite.reset();

  // The report has begun: the supervisor thread is in its write and holds
  // standard output. The child has ended, so only tandrelix holds the socket.
  waitForDescriptor(outputRead.get(), POLLIN, "the report to begin");
  ASSERT_EQ(::shutdown(ours.get(), SHUT_WR), 0);
  waitForDescriptor(ours.get(), 0, "tandrelix to close descriptor 0");
  EXPECT_FALSE(run.hasEnded()) << "tandrelix exited before the report was written";

  // The exit may come between two hand-overs of the report, so only its
  // beginning is sure to arrive.
  const std::string written = LineReader(std::move(outputRead), "standard output").readToEnd();
  const std::string report = "Process [" + exitWith + " 1 " + filler + "] failed with exit-status [1]\n";
  EXPECT_GE(written.size(), static_cast<std::size_t>(pipeSize));
  EXPECT_TRUE(report.starts_with(written)) << "standard output is no beginning of the report";
  EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
}

}  // namespace
}  // namespace e2e

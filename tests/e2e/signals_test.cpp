// How tandrelix ends on signals, on a terminal's interrupt and suspend keys,
// and which signal state its children start with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/harness.hpp"

namespace e2e {
namespace {

TEST(Interrupt, SigintEndsTandrelixBySigintAndLeavesTheChildRunning) {
  const struct {
    const char* name;
    std::vector<int> ignoredAtStart;
  } cases[] = {
      {"with SIGINT at its default action", {}},
      {"started with SIGINT ignored, as a background job is", {SIGINT}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.ignoredSignals = c.ignoredAtStart;
    Tandrelix run({helperPath("announce")}, options);
    const pid_t child = expectStarted(run);
    ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
    EXPECT_EQ(run.waitForExit(), ExitStatus::signaled(SIGINT));
    expectRunningUntouched(run, child);
    run.killGroup();
    EXPECT_EQ(run.readStdoutToEnd(), "");
    EXPECT_EQ(run.readStderrToEnd(), "");
  }
}

TEST(Interrupt, SigintEndsARestartThatWaitsForTheNextChild) {
  Options options;
  options.blockedSignals = {SIGTERM};  // so that every SIGTERM shows (see ignore_term)
  Tandrelix run({helperPath("ignore_term")}, options);
  const pid_t child = expectStarted(run);
  // The second line's restart waits for a child that cannot start while the
  // first one runs.
  run.writeStdin("\n\n");
  expectIgnoredByTandrelix(run, child);
  ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
  EXPECT_EQ(run.waitForExit(), ExitStatus::signaled(SIGINT));
  ASSERT_EQ(::kill(child, SIGUSR1), 0);
  EXPECT_EQ(run.readMarker().line, "leaving " + std::to_string(child));
  run.killGroup();
  EXPECT_TRUE(run.remainingMarkers().empty()) << "a child started after the interrupt";
  EXPECT_EQ(run.readStderrToEnd(), "");
}

TEST(Signals, TerminatingSignalsAtTheirDefaultActionEndTandrelixAloneAtOnce) {
  for (const int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    Tandrelix run({helperPath("announce")});
    const pid_t child = expectStarted(run);
    ASSERT_EQ(::kill(run.pid(), signal), 0);
    EXPECT_EQ(run.waitForExit(), ExitStatus::signaled(signal));
    expectRunningUntouched(run, child);
    run.killGroup();
    EXPECT_EQ(run.readStderrToEnd(), "");
  }
}

TEST(Terminal, CtrlCEndsTandrelixBySigint) {
  Options options;
  options.terminal = true;
  Tandrelix run({helperPath("announce")}, options);
  expectStarted(run);
  run.writeStdin("\x03");
  EXPECT_EQ(run.waitForExit(), ExitStatus::signaled(SIGINT));
}

// The system call a process's main thread is in, as /proc shows it: its
// number, or -1 while it runs.
long currentSyscall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  in >> first;
  return first == "running" || first.empty() ? -1 : std::stol(first);
}

TEST(Terminal, SigintDuringAWriteThatWaitsForTheTerminalStillEndsTandrelixBySigint) {
  Options options;
  options.terminal = true;
  // The shell waits for a line, so output can be stopped (Ctrl-S) before
  // tandrelix, with no words, writes its usage line.
  options.launcher = {"sh", "-c", "read line; exec \"$0\""};
  Tandrelix run({}, options);
  run.writeStdin("\x13go\n");
  // Nothing tells from outside that the write waits: watch the system call
  // it sits in, bounded like every wait of the tests.
  const auto giveUp = std::chrono::steady_clock::now() + hangGuard;
  while (currentSyscall(run.pid()) != SYS_write) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the usage line's write never waited";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
  run.writeStdin("\x11");  // Ctrl-Q: the write goes through
  EXPECT_EQ(run.waitForExit(), ExitStatus::signaled(SIGINT));
}

// tandrelix leads a session of its own here, so its process group is
// orphaned and the terminal's SIGTSTP cannot stop a process that leaves the
// signal at its default action: tandrelix stops only through its own handler.
TEST(Terminal, CtrlZStopsTandrelixAndItGoesOnWhenContinued) {
  Options options;
  options.terminal = true;
  Tandrelix run({helperPath("announce")}, options);
  const pid_t child = expectStarted(run);
  run.writeStdin("\x1a");
  EXPECT_EQ(run.waitForStop(), ExitStatus::stopped(SIGSTOP));
  ASSERT_EQ(::killpg(run.pid(), SIGCONT), 0);
  run.writeStdin("\n");
  expectRestart(run, child);
}

TEST(ChildSignals, ChildrenGetTheInheritedDispositionsAndMaskButNoneOfTandrelixsHandlers) {
  const struct {
    const char* name;
    std::vector<int> ignoredAtStart;
    std::vector<int> blockedAtStart;
    std::vector<int> ignoredInChild;
    std::vector<int> blockedInChild;
  } cases[] = {
      {"started plainly", {}, {}, {}, {}},
      {"started with signals ignored and blocked", {SIGHUP, SIGINT, SIGPIPE, SIGTSTP}, {SIGUSR2}, {SIGHUP}, {SIGUSR2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.ignoredSignals = c.ignoredAtStart;
    options.blockedSignals = c.blockedAtStart;
    Tandrelix run({helperPath("show_signals")}, options);
    // The first child, and one started after a restart.
    for (int child = 0; child < 2; ++child) {
      SCOPED_TRACE(child == 0 ? "first child" : "child after a restart");
      if (child == 1) run.writeStdin("\n");
      const Marker shown = run.readMarker();
      ASSERT_EQ(shown.event, "signals");
      ASSERT_EQ(shown.rest.size(), 3U) << shown;
      EXPECT_EQ(signalsOf(parseSignalMask(shown.rest[0])), c.blockedInChild);
      EXPECT_EQ(signalsOf(parseSignalMask(shown.rest[1])), c.ignoredInChild);
      // The caught set says nothing of tandrelix (exec resets every handler);
      // a sanitizer runtime in the helper catches some signals of its own.
      const sigset_t caught = parseSignalMask(shown.rest[2]);
      for (const int signal : {SIGINT, SIGPIPE, SIGTSTP}) EXPECT_EQ(sigismember(&caught, signal), 0) << signal;
    }
  }
}

}  // namespace
}  // namespace e2e

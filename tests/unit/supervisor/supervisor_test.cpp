// The restart protocol through tandrelix: real children, a line source the
// test controls, and the supervisor thread watched through /proc. Every case
// runs forked, because the supervisor thread never ends.
#include "supervisor/supervisor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_log.hpp"
#include "cli/frame/error_output.hpp"
#include "cli/frame/never_destroyed.hpp"
#include "cli/frame/std_streams.hpp"
#include "command_words.hpp"
#include "forked_case.hpp"
#include "task_state.hpp"
#include "tests/support/hang_guard.hpp"
#include "tests/support/line_reader.hpp"
#include "tests/support/unique_fd.hpp"

namespace supervisor {
namespace {

using supervisor_test::becomeNobody;
using supervisor_test::ChildLog;
using supervisor_test::commandLineOfBytes;
using supervisor_test::commandWord;
using supervisor_test::currentThreadId;
using supervisor_test::readTaskActivity;
using supervisor_test::runInForkedCase;
using supervisor_test::signalPending;
using supervisor_test::TaskActivity;
using supervisor_test::threadIds;
using supervisor_test::waitForTask;
using supervisor_test::waitUntilEnded;
using supervisor_test::waitUntilSleepingIn;
using testsupport::hangGuard;
using testsupport::LineReader;
using testsupport::redirectIntoPipe;

// The line source of a run. Each nextLine() lets the test know it has been
// asked, then waits until the test hands out a line or ends the input.
class ScriptedLines {
 public:
  bool nextLine() {
    std::unique_lock hold(lock);
    ++asked;
    changed.notify_all();
    changed.wait(hold, [&] { return given > served || ended; });
    if (given == served) return false;
    ++served;
    return true;
  }

  void give(int lines) {
    {
      std::lock_guard hold(lock);
      given += lines;
    }
    changed.notify_all();
  }

  // From now on nextLine() answers that the input has ended.
  void end() {
    {
      std::lock_guard hold(lock);
      ended = true;
    }
    changed.notify_all();
  }

  // Until nextLine() has been called `calls` times, that is, until the
  // restart of line calls-1 has returned.
  [[nodiscard]] bool waitUntilAsked(int calls) {
    std::unique_lock hold(lock);
    if (changed.wait_for(hold, hangGuard, [&] { return asked >= calls; })) return true;
    ADD_FAILURE() << "nextLine was called " << asked << " times, not " << calls;
    return false;
  }

  int timesAsked() {
    std::lock_guard hold(lock);
    return asked;
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  int asked = 0;       // guarded by lock
  int given = 0;       // guarded by lock
  int served = 0;      // guarded by lock
  bool ended = false;  // guarded by lock
};

enum class Ending { StillRunning, Returned, MailboxAbandoned, OtherError };

void PrintTo(Ending ending, std::ostream* out) {
  static constexpr const char* names[] = {"still running", "returned", "MailboxAbandoned", "another error"};
  *out << names[static_cast<int>(ending)];
}

// A supervision started with tandrelix, its trigger running over the
// scripted lines on a thread of its own, as the main thread runs it in the
// program. Made with makeNeverDestroyed: both threads may use it to the end
// of the forked case.
class Supervision {
 public:
  explicit Supervision(CommandLine commandLine) {
    std::promise<pid_t> started;
    std::future<pid_t> startedBy = started.get_future();
    std::thread([this, started = std::move(started), triggerMade = trigger.get_future()]() mutable {
      started.set_value(currentThreadId());
      RestartPerLine restartPerLine = triggerMade.get();
      Ending how = Ending::Returned;
      try {
        restartPerLine(lines);
      } catch (const supervisor::MailboxAbandoned&) {
        how = Ending::MailboxAbandoned;
      } catch (const std::exception& failure) {
        error = failure.what();
        how = Ending::OtherError;
      }
      outcome.set_value(how);
    }).detach();
    triggerThread = startedBy.get();

    // With the trigger thread already there, the one thread that tandrelix
    // adds is the supervisor thread (unless it has ended already).
    const std::vector<pid_t> before = threadIds();
    RestartPerLine restartPerLine = tandrelix(std::move(commandLine));
    for (pid_t tid : threadIds()) {
      if (std::find(before.begin(), before.end(), tid) != before.end()) continue;
      EXPECT_EQ(supervisorThread, 0) << "tandrelix started more than one thread";
      supervisorThread = tid;
    }
    trigger.set_value(restartPerLine);
  }

  // How the trigger ended; StillRunning when it has not within the guard.
  Ending ending() {
    if (endedBy.wait_for(hangGuard) != std::future_status::ready) return Ending::StillRunning;
    return endedBy.get();
  }
  // The text of the error of an OtherError ending.
  const std::string& failure() {
    ending();
    return error;
  }

  ScriptedLines lines;
  pid_t triggerThread = 0;
  pid_t supervisorThread = 0;

 private:
  std::promise<RestartPerLine> trigger;
  std::promise<Ending> outcome;
  std::shared_future<Ending> endedBy = outcome.get_future().share();
  std::string error;  // written before outcome is set
};

Supervision& startSupervision(CommandLine commandLine) {
  return frame::makeNeverDestroyed<Supervision>(std::move(commandLine));
}

CommandLine shellCommandLine(const std::string& script) {
  return commandLineOfBytes({"/bin/sh", "-c", script});
}

// Until the supervisor thread sleeps in its wait for this child.
[[nodiscard]] bool waitUntilWaitingFor(pid_t supervisorThread, pid_t child) {
  return waitForTask(
      supervisorThread,
      [child](const std::optional<TaskActivity>& activity) {
        if (!activity || activity->state != 'S') return false;
        if (activity->syscall == SYS_wait4) return static_cast<pid_t>(activity->arguments[0]) == child;
        if (activity->syscall == SYS_waitid) return static_cast<pid_t>(activity->arguments[1]) == child;
        return false;
      },
      "waiting for child " + std::to_string(child));
}

// A child that has been collected has no process any more.
bool collected(pid_t child) {
  return ::kill(child, 0) == -1 && errno == ESRCH;
}

TEST(Tandrelix, StartsTheFirstChildWithoutWaitingForALine) {
  ChildLog log;
  runInForkedCase([&] {
    Supervision& run = startSupervision(shellCommandLine(log.readingScript()));
    ASSERT_NE(run.supervisorThread, 0);
    const pid_t first = log.expect("start");
    ASSERT_TRUE(run.lines.waitUntilAsked(1));
    ASSERT_TRUE(waitUntilWaitingFor(run.supervisorThread, first));
    EXPECT_TRUE(log.linesSoFar().empty());
  });
}

TEST(Tandrelix, EndOfInputEndsTheTriggerAndLeavesTheChildRunning) {
  ChildLog log;
  runInForkedCase([&] {
    Supervision& run = startSupervision(shellCommandLine(log.trappingScript("exit 0")));
    ASSERT_NE(run.supervisorThread, 0);
    const pid_t child = log.expect("start");
    run.lines.end();
    EXPECT_EQ(run.ending(), Ending::Returned) << run.failure();
    EXPECT_EQ(run.lines.timesAsked(), 1);
    // Nothing stops the child: the supervisor thread still waits for it.
    ASSERT_TRUE(waitUntilWaitingFor(run.supervisorThread, child));
    EXPECT_TRUE(log.linesSoFar().empty());
  });
}

TEST(Tandrelix, EachLineStopsTheRunningChildAndLetsExactlyOneNewChildStart) {
  ChildLog log;
  runInForkedCase([&] {
    Supervision& run = startSupervision(shellCommandLine(log.trappingScript("exit 0")));
    ASSERT_NE(run.supervisorThread, 0);
    pid_t child = log.expect("start");
    for (int line = 1; line <= 2; ++line) {
      SCOPED_TRACE("line " + std::to_string(line));
      ASSERT_TRUE(run.lines.waitUntilAsked(line));
      run.lines.give(1);
      EXPECT_EQ(log.expect("term"), child);
      const pid_t next = log.expect("start");
      EXPECT_TRUE(collected(child)) << "the stopped child was not collected before the next started";
      child = next;
    }
    ASSERT_TRUE(run.lines.waitUntilAsked(3));
    ASSERT_TRUE(waitUntilWaitingFor(run.supervisorThread, child));
    EXPECT_TRUE(log.linesSoFar().empty()) << "a child was signalled or started without a line";
  });
}

// `script` run by sh, with the words A2 CC (as U+5341), 80 61 FF and an
// empty one as its arguments. Big5 spells U+5341 both A2 CC and A4 51: only
// the bytes say which the program was given.
CommandLine shellWithWordsOfTheirOwnBytes(const std::string& script) {
  std::vector<CommandWord> words{commandWord("/bin/sh"), commandWord("-c"), commandWord(script), commandWord("child")};
  words.push_back({"\xA2\xCC", U"\u5341"});
  words.push_back(commandWord("\x80\x61\xff"));
  words.push_back(commandWord(""));
  return CommandLine(std::move(words));
}

TEST(Tandrelix, EveryChildGetsTheVeryBytesOfTheWords) {
  ChildLog log;
  const std::string received = log.scratch().path("received");
  runInForkedCase([&] {
    const std::string script = R"(printf '%s\0' "$@" >>)" + received + "; " + log.trappingScript("exit 0");
    Supervision& run = startSupervision(shellWithWordsOfTheirOwnBytes(script));
    ASSERT_NE(run.supervisorThread, 0);
    const pid_t first = log.expect("start");
    ASSERT_TRUE(run.lines.waitUntilAsked(1));
    run.lines.give(1);
    EXPECT_EQ(log.expect("term"), first);
    const pid_t second = log.expect("start");
    ASSERT_TRUE(waitUntilWaitingFor(run.supervisorThread, second));
    const std::string once("\xA2\xCC\0\x80\x61\xff\0\0", 8);
    std::ifstream file(received, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), once + once);
  });
}

TEST(Tandrelix, BurstOfLinesStopsEachNewChildAtOnceAndLeavesTheLastRunning) {
  ChildLog log;
  runInForkedCase([&] {
    // The supervisor thread inherits SIGTERM blocked from here, and every
    // child inherits it from that thread. So a SIGTERM stays pending where
    // the test can see it, even one that comes before the child's shell has
    // logged its start, and each child ends when the test tells it to.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, nullptr), 0);
    Supervision& run = startSupervision(shellCommandLine(log.readingScript()));
    ASSERT_NE(run.supervisorThread, 0);
    constexpr int burst = 3;
    std::vector<pid_t> started{log.expect("start")};
    ASSERT_TRUE(run.lines.waitUntilAsked(1));
    run.lines.give(burst);
    for (int line = 1; line <= burst; ++line) {
      SCOPED_TRACE("line " + std::to_string(line));
      ASSERT_TRUE(run.lines.waitUntilAsked(line + 1));  // this line's restart has returned
      EXPECT_TRUE(signalPending(started.back(), SIGTERM));
      if (line < burst) {
        // The next line's restart waits for the next child while this one runs on.
        ASSERT_TRUE(waitUntilSleepingIn(run.triggerThread, {SYS_futex}));
        EXPECT_EQ(run.lines.timesAsked(), line + 1);
      }
      log.release("exit 0");
      started.push_back(log.expect("start"));
    }
    ASSERT_TRUE(waitUntilWaitingFor(run.supervisorThread, started.back()));
    EXPECT_FALSE(signalPending(started.back(), SIGTERM)) << "the last child was stopped";
    EXPECT_EQ(started.size(), std::size_t{burst + 1});
    EXPECT_TRUE(log.linesSoFar().empty());
  });
}

TEST(Tandrelix, ChildThatEndedByItselfIsRestartedOnlyByTheNextLineWhichSignalsNothing) {
  const struct {
    const char* command;
    std::optional<int> reported;
  } ends[] = {
      {"exit 0", std::nullopt}, {"exit 15", std::nullopt}, {"exit 3", 3}, {"kill -KILL $$", 9}, {"exit 143", 143},
  };
  ChildLog log;
  runInForkedCase([&] {
    LineReader reports(redirectIntoPipe(1));
    frame::setBufferMode(frame::stdoutStream(), frame::BufferMode::LineBuffered);
    const std::string script = log.readingScript();
    Supervision& run = startSupervision(shellCommandLine(script));
    ASSERT_NE(run.supervisorThread, 0);
    pid_t child = log.expect("start");
    int asked = 1;
    for (const auto& end : ends) {
      SCOPED_TRACE(end.command);
      log.release(end.command);
      if (end.reported) {
        EXPECT_EQ(reports.readLine(), "Process [/bin/sh -c " + script + "] failed with exit-status [" +
                                          std::to_string(*end.reported) + "]");
      }
      // Without a line the loop waits in its put and starts nothing.
      ASSERT_TRUE(waitUntilSleepingIn(run.supervisorThread, {SYS_futex}));
      EXPECT_TRUE(log.linesSoFar().empty());
      EXPECT_TRUE(collected(child));
      ASSERT_TRUE(run.lines.waitUntilAsked(asked));
      run.lines.give(1);
      const pid_t next = log.expect("start");
      // The restart returned: a SIGTERM to the collected pid would have failed and raised.
      ASSERT_TRUE(run.lines.waitUntilAsked(++asked));
      child = next;
    }
    ASSERT_TRUE(waitUntilWaitingFor(run.supervisorThread, child));
    EXPECT_TRUE(log.linesSoFar().empty()) << "the last child was signalled";
    EXPECT_TRUE(reports.linesSoFar().empty());
  });
}

TEST(Tandrelix, ChildThatIgnoresTermHoldsUpTheNextRestartUntilItEndsByItself) {
  ChildLog log;
  runInForkedCase([&] {
    Supervision& run = startSupervision(shellCommandLine(log.readingScript()));
    ASSERT_NE(run.supervisorThread, 0);
    const pid_t stubborn = log.expect("start");
    log.release("trap '' TERM; echo \"ignoring $$\" >>" + log.logPath());
    EXPECT_EQ(log.expect("ignoring"), stubborn);
    ASSERT_TRUE(run.lines.waitUntilAsked(1));
    run.lines.give(2);
    ASSERT_TRUE(run.lines.waitUntilAsked(2));  // the first restart returned at once
    // The second waits for a child that cannot come while this one runs,
    // and meanwhile no further line is asked for.
    ASSERT_TRUE(waitUntilSleepingIn(run.triggerThread, {SYS_futex}));
    ASSERT_TRUE(waitUntilWaitingFor(run.supervisorThread, stubborn));
    EXPECT_EQ(run.lines.timesAsked(), 2);
    EXPECT_TRUE(log.linesSoFar().empty());
    log.release("exit 0");
    // Once it has ended, the next child starts and the waiting restart stops it.
    EXPECT_TRUE(run.lines.waitUntilAsked(3));
  });
}

// Fills the pipe at `fd` to the brim; returns how many bytes that took.
std::size_t fillPipe(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, 'x');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(fd, chunk.data(), chunk.size())) > 0;) filled += static_cast<std::size_t>(n);
  ::fcntl(fd, F_SETFL, flags);
  return filled;
}

TEST(Tandrelix, EmptyCommandLineWritesItsErrorBeforeTheFirstLineFails) {
  runInForkedCase([] {
    LineReader errors(redirectIntoPipe(2));
    // A full pipe holds the supervisor thread in the write of its message.
    const std::size_t filler = fillPipe(2);
    Supervision& run = startSupervision({});
    ASSERT_NE(run.supervisorThread, 0);
    ASSERT_TRUE(run.lines.waitUntilAsked(1));
    run.lines.give(1);
    ASSERT_TRUE(waitUntilSleepingIn(run.supervisorThread, {SYS_write}));
    // Until the message is out, the slots are not abandoned: the restart waits.
    ASSERT_TRUE(waitUntilSleepingIn(run.triggerThread, {SYS_futex}));
    EXPECT_EQ(run.lines.timesAsked(), 1);
    std::string written = errors.bytesSoFar();
    EXPECT_EQ(run.ending(), Ending::MailboxAbandoned) << run.failure();
    EXPECT_EQ(run.lines.timesAsked(), 1);
    written += errors.bytesSoFar();
    ASSERT_GE(written.size(), filler);
    EXPECT_EQ(written.substr(filler), frame::prog_name() + ": startProcess must accept at least one argument\n");
  });
}

TEST(Tandrelix, FailedReportLetsOneMoreLineBeServedAndTheNextFails) {
  ChildLog log;
  runInForkedCase([&] {
    redirectIntoPipe(1).reset();  // standard output: a pipe without reader
    frame::setBufferMode(frame::stdoutStream(), frame::BufferMode::LineBuffered);
    LineReader errors(redirectIntoPipe(2));
    Supervision& run = startSupervision(shellCommandLine(log.readingScript()));
    ASSERT_NE(run.supervisorThread, 0);
    const pid_t child = log.expect("start");
    log.release("exit 3");
    ASSERT_TRUE(waitUntilEnded(run.supervisorThread));
    EXPECT_TRUE(collected(child));
    const std::vector<std::string> messages = errors.linesSoFar();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with(frame::prog_name() + ": <stdout>: ")) << messages[0];
    EXPECT_NE(messages[0].find("resource vanished"), std::string::npos) << messages[0];

    // The ended child's handle is still in its slot: this line is served,
    // sends nothing and starts nothing.
    ASSERT_TRUE(run.lines.waitUntilAsked(1));
    run.lines.give(1);
    ASSERT_TRUE(run.lines.waitUntilAsked(2));
    run.lines.give(1);
    EXPECT_EQ(run.ending(), Ending::MailboxAbandoned) << run.failure();
    EXPECT_EQ(run.lines.timesAsked(), 2);
    EXPECT_TRUE(log.linesSoFar().empty());
  });
}

TEST(Tandrelix, FailedCreationEndsTheRunAtTheNextLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user whose process limit applies";
  const struct {
    const char* name;
    bool lineWaitsAlready;
  } cases[] = {
      {"a restart already waits for the child that cannot be made", true},
      {"the line comes after the supervisor thread has ended", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildLog log;
    runInForkedCase([&] {
      becomeNobody();
      LineReader errors(redirectIntoPipe(2));
      // SIGTERM is logged, and the child stays until told to end.
      Supervision& run = startSupervision(shellCommandLine(log.trappingScript(":")));
      ASSERT_NE(run.supervisorThread, 0);
      const pid_t first = log.expect("start");
      ASSERT_TRUE(run.lines.waitUntilAsked(1));
      run.lines.give(c.lineWaitsAlready ? 2 : 1);
      EXPECT_EQ(log.expect("term"), first);
      ASSERT_TRUE(run.lines.waitUntilAsked(2));
      if (c.lineWaitsAlready) {
        ASSERT_TRUE(waitUntilSleepingIn(run.triggerThread, {SYS_futex}));
      }

      // Every thread exists by now; from here on this user can create no process.
      const rlimit none{0, 0};
      ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &none), 0);
      log.tell(first, "exit 0");
      if (!c.lineWaitsAlready) {
        ASSERT_TRUE(waitUntilEnded(run.supervisorThread));
        run.lines.give(1);
      }
      EXPECT_EQ(run.ending(), Ending::MailboxAbandoned) << run.failure();
      EXPECT_EQ(run.lines.timesAsked(), 2);
      EXPECT_TRUE(log.linesSoFar().empty());
      // The slots are abandoned only after the message has been written.
      const std::vector<std::string> messages = errors.linesSoFar();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_TRUE(messages[0].starts_with(frame::prog_name() + ": /bin/sh: createProcess: resource exhausted"))
          << messages[0];
    });
  }
}

TEST(Tandrelix, RestartThatCannotSignalTheChildFailsAndTheChildKeepsItsCycle) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a child that a lesser user cannot signal";
  ChildLog log;
  runInForkedCase([&] {
    Supervision& run = startSupervision(shellCommandLine(log.readingScript()));
    ASSERT_NE(run.supervisorThread, 0);
    log.expect("start");  // the first child runs as root
    becomeNobody();
    ASSERT_TRUE(run.lines.waitUntilAsked(1));
    run.lines.give(1);
    ASSERT_EQ(run.ending(), Ending::OtherError);
    EXPECT_NE(run.failure().find("terminateProcess: permission denied"), std::string::npos) << run.failure();
    // The token of the child's cycle is still in readySlot: once the child
    // ends by itself, the loop waits for a restart and starts nothing.
    log.release("exit 0");
    ASSERT_TRUE(waitUntilSleepingIn(run.supervisorThread, {SYS_futex}));
    EXPECT_TRUE(log.linesSoFar().empty());
  });
}

// Watches a sleeping thread for a while. The window is no timed assertion:
// it only gives a thread that polls, spins or wakes on a timer the time to
// show it.
void expectNoActivity(pid_t tid) {
  constexpr std::chrono::milliseconds observationWindow{300};
  const std::optional<TaskActivity> before = readTaskActivity(tid);
  std::this_thread::sleep_for(observationWindow);
  const std::optional<TaskActivity> after = readTaskActivity(tid);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->state, 'S');
  EXPECT_EQ(after->syscall, before->syscall);
  EXPECT_EQ(after->contextSwitches, before->contextSwitches);
  EXPECT_EQ(after->cpuTicks, before->cpuTicks);
}

TEST(Tandrelix, SupervisorThreadUsesNoCpuWhileItWaitsForItsChildOrForALine) {
  ChildLog log;
  runInForkedCase([&] {
    Supervision& run = startSupervision(shellCommandLine(log.readingScript()));
    ASSERT_NE(run.supervisorThread, 0);
    const pid_t child = log.expect("start");
    ASSERT_TRUE(waitUntilWaitingFor(run.supervisorThread, child));
    {
      SCOPED_TRACE("waiting for its child");
      expectNoActivity(run.supervisorThread);
    }
    log.release("exit 0");
    ASSERT_TRUE(waitUntilSleepingIn(run.supervisorThread, {SYS_futex}));
    {
      SCOPED_TRACE("waiting for a line");
      expectNoActivity(run.supervisorThread);
    }
  });
}

}  // namespace
}  // namespace supervisor

// Child control with real children: exit codes, failed execs, the words a
// child receives, terminating and waiting on one handle, and failures of the
// system calls.
#include "supervisor/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "child_log.hpp"
#include "cli/frame/io_error.hpp"
#include "cli/frame/text_codec.hpp"
#include "command_words.hpp"
#include "forked_case.hpp"
#include "operation_thread.hpp"
#include "task_state.hpp"
#include "tests/support/temporary_folder.hpp"

namespace supervisor {

void PrintTo(const ExitSuccess&, std::ostream* out) {
  *out << "ExitSuccess";
}
void PrintTo(const ExitFailure& failure, std::ostream* out) {
  *out << "ExitFailure " << failure.code;
}

namespace {

using frame::asciiText;
using supervisor_test::ChildLog;
using supervisor_test::commandLineOfBytes;
using supervisor_test::commandWord;
using supervisor_test::OperationThread;
using supervisor_test::runInForkedCase;
using supervisor_test::waitUntilSleepingIn;
using testsupport::TemporaryFolder;

CommandLine shellCommand(const std::string& script) {
  return commandLineOfBytes({"/bin/sh", "-c", script});
}

// The record startProcess makes. It points into `commandLine`, which need
// live only until createProcess returns: by then the child has left our memory.
CreateProcess recordOf(const CommandLine& commandLine) {
  return {commandLine.words().front().text, commandLine.argumentVector()};
}

ExitCode runToEnd(const CommandLine& commandLine) {
  return waitForProcess(*createProcess(recordOf(commandLine)));
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

TEST(ExitCodeOfWaitStatus, GivesTheExitCodeOrTheRawStatusOfTheSignal) {
  const struct {
    int waitStatus;
    ExitCode expected;
  } cases[] = {
      {W_EXITCODE(0, 0), ExitSuccess{}},        {W_EXITCODE(1, 0), ExitFailure{1}},
      {W_EXITCODE(255, 0), ExitFailure{255}},   {W_EXITCODE(0, SIGTERM), ExitFailure{15}},
      {W_EXITCODE(0, SIGKILL), ExitFailure{9}}, {W_EXITCODE(0, SIGSEGV) | WCOREFLAG, ExitFailure{SIGSEGV + 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waitStatus);
    EXPECT_EQ(exitCodeOfWaitStatus(c.waitStatus), c.expected);
  }
}

TEST(WaitForProcess, TurnsEveryKindOfEndIntoItsExitCode) {
  const struct {
    const char* script;
    ExitCode expected;
  } cases[] = {
      {"exit 0", ExitSuccess{}},
      {"exit 1", ExitFailure{1}},
      {"exit 255", ExitFailure{255}},
      {"kill -KILL $$", ExitFailure{9}},
      // A death by SIGTERM and an exit with 15 are the same ExitCode.
      {"kill -TERM $$", ExitFailure{15}},
      {"exit 15", ExitFailure{15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(runToEnd(shellCommand(c.script)), c.expected);
  }
}

TEST(WaitForProcess, GivesTheSignalPlus128ForADeathWithACoreDump) {
  std::ifstream patternFile("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(patternFile, pattern);
  // Only a pattern that names a file in the dying process's directory keeps
  // the core inside the scratch directory, which is removed afterwards.
  if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos) {
    GTEST_SKIP() << "cores are not written next to the process: core_pattern is \"" << pattern << "\"";
  }
  const TemporaryFolder dir("child-process");
  const std::string where = dir.path("");
  const ExitCode code = runToEnd(shellCommand("cd " + where + " && ulimit -c unlimited && kill -SEGV $$; exit 99"));
  if (code == ExitCode{ExitFailure{99}}) GTEST_SKIP() << "the core size limit cannot be raised";
  if (code == ExitCode{ExitFailure{SIGSEGV}} && std::filesystem::is_empty(where)) {
    GTEST_SKIP() << "this machine made no core";
  }
  EXPECT_EQ(code, ExitCode{ExitFailure{SIGSEGV + 128}});
}

TEST(CreateProcess, GivesStatus127AndWritesNothingWhenTheCommandCannotRun) {
  const TemporaryFolder dir("child-process");
  const std::string notExecutable = dir.path("not-executable");
  writeFile(notExecutable, "exit 0\n", 0644);
  const std::string output = dir.path("output");
  runInForkedCase([&] {
    // Whatever the failed child might write would land here.
    const int capture = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_NE(capture, -1);
    ::dup2(capture, 1);
    ::dup2(capture, 2);
    const struct {
      const char* name;
      std::vector<std::string> words;
    } cases[] = {
        {"no such program along PATH", {"tandrelix-test-no-such-program"}},
        {"a file without execute permission", {notExecutable, "x"}},
        {"an empty command", {""}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(runToEnd(commandLineOfBytes(c.words)), ExitCode{ExitFailure{127}});
    }
  });
  EXPECT_EQ(readFile(output), "");
}

TEST(CreateProcess, SearchesPathOnlyForACommandWithoutSlash) {
  const TemporaryFolder dir("child-process");
  std::filesystem::create_directory(dir.path("sub"));
  writeFile(dir.path("sub/tool"), "#!/bin/sh\nexit 7\n", 0755);
  runInForkedCase([&] {
    ::chdir("/");  // where no sub/tool exists
    const struct {
      std::string path;
      std::string command;
      ExitCode expected;
    } cases[] = {
        {dir.path("sub"), "tool", ExitFailure{7}},
        // Were it searched, sub/tool would be found in the directory on PATH.
        {dir.path(""), "sub/tool", ExitFailure{127}},
        {"/nonexistent", dir.path("sub/tool"), ExitFailure{7}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command + " with PATH " + c.path);
      ::setenv("PATH", c.path.c_str(), 1);
      EXPECT_EQ(runToEnd(commandLineOfBytes({c.command})), c.expected);
    }
  });
}

TEST(CreateProcess, PassesEveryWordToTheChildByteForByte) {
  const std::string words[] = {
      "two words",
      "'single' \"double\"",
      "$HOME ${x} `id` $(id)",
      "* ? [a-z]",
      "",
      "line\nbreak\ttab",
      "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80",
      "\x80\x61\xff\xc3",  // 0x80 'a' 0xFF 0xC3: no UTF-8
  };
  const TemporaryFolder dir("child-process");
  const std::string received = dir.path("received");
  std::vector<CommandWord> line{commandWord("/bin/sh"), commandWord("-c"), commandWord(R"(printf '%s\0' "$@" >"$0")"),
                                commandWord(received)};
  std::string expected;
  for (const std::string& word : words) {
    line.push_back(commandWord(word));
    expected += word;
    expected += '\0';
  }
  // The bytes go to the child, whatever the text says: Big5 spells U+5341
  // both A2 CC and A4 51, so the text alone could not tell which was given.
  line.push_back({"\xA2\xCC", U"\u5341"});
  expected += "\xA2\xCC";
  expected += '\0';
  EXPECT_EQ(runToEnd(CommandLine(std::move(line))), ExitCode{ExitSuccess{}});
  EXPECT_EQ(readFile(received), expected);
}

TEST(TerminateProcess, SendsTermToAnOpenHandleAndNothingOnceItIsClosed) {
  ChildLog log;
  runInForkedCase([&] {
    auto child = createProcess(recordOf(shellCommand(log.trappingScript(":"))));
    const pid_t pid = log.expect("start");
    ASSERT_EQ(pid, child->pid);
    log.tell(pid, "trap 'echo \"winch $$\" >>" + log.logPath() + "' WINCH; echo \"armed $$\" >>" + log.logPath());
    EXPECT_EQ(log.expect("armed"), pid);

    // A closed handle whose pid now names another process: here, still this
    // child. Nothing may reach it. A SIGWINCH sent afterwards is logged after
    // any SIGTERM sent before it, so the next line shows whether one came.
    ChildHandle collected(pid);
    collected.state = ClosedHandle{ExitFailure{15}};
    terminateProcess(collected);
    ASSERT_EQ(::kill(pid, SIGWINCH), 0);
    EXPECT_EQ(log.expect("winch"), pid);

    terminateProcess(*child);
    EXPECT_EQ(log.expect("term"), pid);
    terminateProcess(*child);  // twice on a running child: twice SIGTERM
    EXPECT_EQ(log.expect("term"), pid);
    EXPECT_TRUE(std::holds_alternative<OpenHandle>(child->state));

    log.tell(pid, "exit 0");
    EXPECT_EQ(waitForProcess(*child), ExitCode{ExitSuccess{}});
    // A kill of the collected pid would fail with ESRCH and raise.
    EXPECT_NO_THROW(terminateProcess(*child));
  });
}

TEST(TerminateProcess, FailsWithPermissionDeniedForAChildThatRunsAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a child that a lesser user cannot signal";
  ChildLog log;
  runInForkedCase([&] {
    auto child = createProcess(recordOf(shellCommand(log.readingScript())));
    ASSERT_EQ(log.expect("start"), child->pid);
    supervisor_test::becomeNobody();
    try {
      terminateProcess(*child);
      ADD_FAILURE() << "the child of another user was signalled";
    } catch (const frame::IOError& error) {
      EXPECT_EQ(error.kind, frame::IOErrorType::PermissionDenied);
      EXPECT_EQ(error.location, asciiText("terminateProcess"));
      EXPECT_EQ(error.errorNumber, EPERM);
      EXPECT_EQ(error.fileName, std::nullopt);
    }
    EXPECT_TRUE(std::holds_alternative<OpenHandle>(child->state));
    log.release("exit 0");  // it still runs, and still reads its commands
    EXPECT_EQ(waitForProcess(*child), ExitCode{ExitSuccess{}});
  });
}

TEST(WaitForProcess, ReturnsFifteenWhenTheChildIsTerminatedWhileItWaits) {
  ChildLog log;
  runInForkedCase([&] {
    auto child = createProcess(recordOf(shellCommand("echo \"start $$\" >>" + log.logPath() + "; exec sleep 1000")));
    ASSERT_EQ(log.expect("start"), child->pid);
    ExitCode waited;
    OperationThread waiter([&] { waited = waitForProcess(*child); });
    EXPECT_TRUE(waitUntilSleepingIn(waiter.tid, {SYS_wait4, SYS_waitid}));
    // The wait holds no lock that terminateProcess needs.
    terminateProcess(*child);
    waiter.join();
    EXPECT_EQ(waited, ExitCode{ExitFailure{15}});
    ASSERT_TRUE(std::holds_alternative<ClosedHandle>(child->state));
    EXPECT_EQ(std::get<ClosedHandle>(child->state).exitCode, ExitCode{ExitFailure{15}});
  });
}

TEST(WaitForProcess, ReturnsTheRecordedCodeOfAClosedHandleWithoutWaitingAgain) {
  auto child = createProcess(recordOf(shellCommand("exit 3")));
  EXPECT_EQ(waitForProcess(*child), ExitCode{ExitFailure{3}});
  // The pid has been reaped: another waitpid on it would fail with ECHILD.
  EXPECT_EQ(waitForProcess(*child), ExitCode{ExitFailure{3}});

  // This process is no child of itself, so any wait on its pid would fail.
  ChildHandle recorded(::getpid());
  recorded.state = ClosedHandle{ExitFailure{42}};
  EXPECT_EQ(waitForProcess(recorded), ExitCode{ExitFailure{42}});
}

TEST(WaitForProcess, FailsWithNoSuchThingWhenSigchldIsIgnored) {
  runInForkedCase([] {
    // Children are then reaped by the system: waitpid blocks until the
    // child has ended and fails with ECHILD.
    ASSERT_NE(::signal(SIGCHLD, SIG_IGN), SIG_ERR);
    auto child = createProcess(recordOf(shellCommand("exit 3")));
    try {
      waitForProcess(*child);
      ADD_FAILURE() << "the wait did not fail";
    } catch (const frame::IOError& error) {
      EXPECT_EQ(error.kind, frame::IOErrorType::NoSuchThing);
      EXPECT_EQ(error.location, asciiText("waitForProcess"));
      EXPECT_EQ(error.errorNumber, ECHILD);
      EXPECT_EQ(error.fileName, std::nullopt);
      EXPECT_EQ(error.handle, nullptr);
    }
    EXPECT_TRUE(std::holds_alternative<OpenHandle>(child->state));
  });
}

bool sameSignals(const sigset_t& a, const sigset_t& b) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (::sigismember(&a, signal) != ::sigismember(&b, signal)) return false;
  }
  return true;
}

TEST(CreateProcess, FailsWithResourceExhaustedAtTheProcessLimitAndLeavesNothingBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user whose process limit applies";
  runInForkedCase([] {
    supervisor_test::becomeNobody();
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &limit), 0);
    const rlimit none{0, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &none), 0);

    // A mask of our own, so that "as before" means something.
    sigset_t before;
    sigemptyset(&before);
    sigaddset(&before, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
    try {
      createProcess(recordOf(shellCommand("exit 0")));
      ADD_FAILURE() << "the child was created despite the limit";
    } catch (const frame::IOError& error) {
      EXPECT_EQ(error.kind, frame::IOErrorType::ResourceExhausted);
      EXPECT_EQ(error.location, asciiText("createProcess"));
      EXPECT_EQ(error.fileName, asciiText("/bin/sh"));
      EXPECT_EQ(error.errorNumber, EAGAIN);
    }
    sigset_t after;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    EXPECT_TRUE(sameSignals(before, after));
    EXPECT_TRUE(runInteractiveProcess_lock().try_lock()) << "the creation lock is still held";
    runInteractiveProcess_lock().unlock();

    ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &limit), 0);
    EXPECT_EQ(runToEnd(shellCommand("exit 0")), ExitCode{ExitSuccess{}});
  });
}

}  // namespace
}  // namespace supervisor

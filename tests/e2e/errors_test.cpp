// Error messages as a user reads them: the program name they begin with, and
// the errors that end the supervisor thread and then the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/harness.hpp"

namespace e2e {
namespace {

const std::string abandonedText = "the restart can never be served: the supervisor thread has ended";

TEST(Errors, MessagesBeginWithTheLastComponentOfTheInvokedName) {
  const struct {
    const char* argv0;
    const char* prefix;
  } cases[] = {
      {"/x/y/tandrelix", "tandrelix: "},
      {"tdx", "tdx: "},
      {"./relative/tdx", "tdx: "},
      {"/x/y/", ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0);
    Options options;
    options.argv0 = c.argv0;
    Tandrelix run({helperPath("exit_with")}, options);
    run.writeStdin("\xff\n");
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(1));
    run.killGroup();
    EXPECT_EQ(run.readStderrToEnd(),
              std::string(c.prefix) + "<stdin>: nextLine: invalid argument (invalid byte sequence)\n");
  }
}

// A report that cannot be written ends the supervisor thread while the
// handle of its last child is still to be taken: one more line is served as
// usual, and the line after it ends the program, its message after the thread's.
TEST(Errors, AReportIntoAPipeWithoutAReaderEndsTheSupervisorThreadOnly) {
  const struct {
    std::string input;
    ExitStatus status;
    std::string laterMessages;
  } cases[] = {
      {"\n", ExitStatus::exited(0), ""},
      {"\n\n", ExitStatus::exited(1), "tandrelix: " + abandonedText + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.size());
    auto [readEnd, writeEnd] = makePipe();
    readEnd.reset();
    Options options;
    options.argv0 = "tandrelix";
    options.stdoutFd = writeEnd.get();
    // A child that fails by itself, and nobody to read its report.
    Tandrelix run({helperPath("exit_with"), "3"}, options);
    writeEnd.reset();
    EXPECT_EQ(run.readStderrLine(), "tandrelix: <stdout>: writeLine: resource vanished (Broken pipe)");
    run.writeStdin(c.input);
    run.closeStdin();
    EXPECT_EQ(run.waitForExit(), c.status);
    run.killGroup();
    EXPECT_EQ(run.readStderrToEnd(), c.laterMessages);
  }
}

// With SIGCHLD ignored the system collects the child itself, so the wait
// finds none and ends the supervisor thread. The next line's SIGTERM then
// finds no process either, which ends the program; only if it comes while
// the system is still releasing the child does it reach the dead process,
// and then the line after it ends the program.
TEST(Errors, AWaitWithSigchldIgnoredEndsTheSupervisorThread) {
  Options options;
  options.ignoredSignals = {SIGCHLD};
  // Named after the list: the other way round, g++ 12 at -O2 takes the copy
  // of the name for one that may be used uninitialized, and warns.
  options.argv0 = "tandrelix";
  Tandrelix run({helperPath("exit_with"), "0"}, options);
  EXPECT_EQ(run.readStderrLine(), "tandrelix: waitForProcess: does not exist (No child processes)");
  // The handle left in the slot is served, but the system has reaped that
  // child: its pid is signalled no more. The line after it finds no child.
  run.writeStdin("\n\n");
  run.closeStdin();
  EXPECT_EQ(run.waitForExit(), ExitStatus::exited(1));
  run.killGroup();
  EXPECT_EQ(run.readStderrToEnd(), "tandrelix: " + abandonedText + "\n");
}

// The number of tasks, threads included, whose real user is `uid`: what the
// process limit of that user counts.
int tasksOfUser(uid_t uid) {
  int count = 0;
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    const std::string name = process.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;  // a process may end while it is looked at
    for (const auto& task : std::filesystem::directory_iterator(process.path() / "task", gone)) {
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Uid:")) {
          if (std::stoul(line.substr(4)) == uid) ++count;
          break;
        }
      }
    }
  }
  return count;
}

// Root is exempt from the process limit, so tandrelix runs as an unprivileged
// user of its own, whose processes no other test counts against the limit,
// from copies in a folder that user can read (the build folder may be closed
// to it). The limit leaves room for tandrelix's three threads (main, signal
// service, supervisor) and no child.
TEST(Errors, AChildThatCannotBeCreatedEndsTheProgramAtTheNextLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run tandrelix as another user";
#ifdef TANDRELIX_E2E_RUNTIME_THREAD
  GTEST_SKIP() << "the sanitizer's own thread counts against the process limit";
#endif
  for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/prlimit"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  }
  const uid_t user = 60000 + static_cast<uid_t>(::getpid() % 5000);
  const std::string id = std::to_string(user);
  const TemporaryFolder folder("nproc");
  const std::filesystem::path copies(folder.path());
  std::filesystem::permissions(copies, std::filesystem::perms(0755));
  const auto binary = copies / "tandrelix";
  const auto command = copies / "announce";
  std::filesystem::copy_file(tandrelixPath(), binary);
  std::filesystem::copy_file(helperPath("announce"), command);

  const std::string limit = std::to_string(tasksOfUser(user) + 3);
  Options options;
  options.binary = binary;
  options.launcher = {"/usr/bin/setpriv", "--reuid=" + id,    "--regid=" + id,
                      "--clear-groups",   "/usr/bin/prlimit", "--nproc=" + limit + ":" + limit};
  options.workingDirectory = copies.string();
  options.environment = {withoutLeakCheck()};
  Tandrelix run({command.string()}, options);
  EXPECT_EQ(run.readStderrLine(), "tandrelix: " + command.string() +
                                      ": createProcess: resource exhausted (Resource temporarily unavailable)");
  run.writeStdin("\n");
  EXPECT_EQ(run.waitForExit(), ExitStatus::exited(1));
  run.killGroup();
  EXPECT_EQ(run.readStderrToEnd(), "tandrelix: " + abandonedText + "\n");
  EXPECT_TRUE(run.remainingMarkers().empty()) << "a child was started";
}

}  // namespace
}  // namespace e2e

// The usage line: when tandrelix gives it, where it goes, and which first
// words are no request for help but the command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/harness.hpp"

namespace e2e {
namespace {

const std::string usageLine = "Usage: tandrelix command [args*]";

std::string describe(const std::vector<std::string>& words) {
  std::string text = "words:";
  for (const std::string& word : words) text += " [" + word + "]";
  return text;
}

TEST(Usage, NoWordsOrAHelpWordFirstGiveTheUsageLineAndNothingElse) {
  const std::vector<std::string> cases[] = {
      {}, {"--help"}, {"-h"}, {"--help", helperPath("announce")}, {"-h", helperPath("announce"), "--help"},
  };
  const std::string waitingInput = "a line nobody may read\n";
  for (const auto& words : cases) {
    SCOPED_TRACE(describe(words));
    Tandrelix run(words);
    run.writeStdin(waitingInput);
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
    // Standard input was never read: its bytes are all still in the pipe.
    EXPECT_EQ(run.unreadStdinBytes(), static_cast<int>(waitingInput.size()));
    run.killGroup();
    EXPECT_EQ(run.readStdoutToEnd(), usageLine + "\n");
    EXPECT_EQ(run.readStderrToEnd(), "");
    // No child ever ran: none told anything on the marker pipe.
    EXPECT_TRUE(run.remainingMarkers().empty());
  }
}

TEST(Usage, TheLineIsTheSameWhateverNameTandrelixIsInvokedBy) {
  for (const char* name : {"/x/y/tandrelix", "tdx", "bin/", "Usage"}) {
    SCOPED_TRACE(name);
    Options options;
    options.argv0 = name;
    Tandrelix run({"-h"}, options);
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
    EXPECT_EQ(run.readStdoutToEnd(), usageLine + "\n");
  }
}

TEST(Usage, FirstWordsThatOnlyResembleAHelpWordAreTheCommand) {
  const struct {
    std::vector<std::string> words;
    std::string commandLineInReport;
  } cases[] = {
      {{"--HELP"}, "--HELP"}, {{"-H"}, "-H"},
      {{"-help"}, "-help"},   {{"--h"}, "--h"},
      {{"help"}, "help"},     {{"--help=x"}, "--help=x"},
      {{"--"}, "--"},         {{" -h"}, " -h"},
      {{"-h "}, "-h "},       {{""}, ""},
      {{"", "-h"}, " -h"},    {{"--", "--help"}, "-- --help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.words));
    Options options;
    // Nothing can be found along this PATH, so each command fails to execute.
    options.environment = {"PATH=/nonexistent-e2e-directory"};
    Tandrelix run(c.words, options);
    EXPECT_EQ(run.readStdoutLine(), "Process [" + c.commandLineInReport + "] failed with exit-status [127]");
    run.closeStdin();
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
  }
}

TEST(Usage, AHelpWordAfterTheCommandIsTheChildsArgument) {
  const std::string command = helperPath("show_args");
  Tandrelix run({command, "--help", "-h"});
  const Marker args = run.readMarker();
  EXPECT_EQ(args.event, "args");
  EXPECT_EQ(args.rest, (std::vector<std::string>{"[" + command + "]", "[--help]", "[-h]"}));
  run.closeStdin();
  EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
  run.killGroup();
  EXPECT_EQ(run.readStdoutToEnd(), "");
}

TEST(Usage, ReachesATerminal) {
  for (const std::vector<std::string>& words : {std::vector<std::string>{}, std::vector<std::string>{"--help"}}) {
    SCOPED_TRACE(describe(words));
    Options options;
    options.terminal = true;
    Tandrelix run(words, options);
    // The terminal turns the line's "\n" into "\r\n".
    EXPECT_EQ(run.readStdoutLine(), usageLine + "\r");
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
  }
}

TEST(Usage, IntoAPipeWithoutAReaderIsLostWithoutAMessage) {
  auto [readEnd, writeEnd] = makePipe();
  readEnd.reset();
  Options options;
  options.stdoutFd = writeEnd.get();
  Tandrelix run({"-h"}, options);
  writeEnd.reset();
  EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
  EXPECT_EQ(run.readStderrToEnd(), "");
}

// What a trace of the system calls shows: on the usage path tandrelix starts
// no process and no thread besides the signal service of start-up, and reads
// nothing from descriptor 0.
TEST(Usage, StartsNoChildNorSupervisorThreadAndReadsNoInput) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const TemporaryFolder folder("trace");
  const std::string trace = folder.path() + "/calls";
  Options options;
  options.launcher = {"/usr/bin/strace", "-qq", "-o", trace, "-e", "trace=clone,clone3,fork,vfork,read"};
  options.environment = {withoutLeakCheck()};
  Tandrelix run({"--help", helperPath("announce")}, options);
  run.writeStdin("input\n");
  EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
  EXPECT_EQ(run.readStdoutToEnd(), usageLine + "\n");

  std::ifstream calls(trace);
  std::stringstream text;
  text << calls.rdbuf();
  int threads = 0;
  for (std::string call; std::getline(text, call);) {
    SCOPED_TRACE(call);
    const bool creates = call.starts_with("clone") || call.starts_with("fork") || call.starts_with("vfork");
    if (creates && call.find("CLONE_THREAD") != std::string::npos) {
      ++threads;
    } else {
      EXPECT_FALSE(creates) << "a process was created";
    }
    EXPECT_FALSE(call.starts_with("read(0,")) << "standard input was read";
  }
#ifdef TANDRELIX_E2E_RUNTIME_THREAD
  EXPECT_LE(threads, 2);  // the sanitizer's own thread besides the signal service
#else
  EXPECT_LE(threads, 1);
#endif
  EXPECT_EQ(run.unreadStdinBytes(), 6);
}

}  // namespace
}  // namespace e2e

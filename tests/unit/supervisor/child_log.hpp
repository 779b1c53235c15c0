// The side channel between a test and the shell children it has started:
// they append event lines to a log FIFO and read commands from a release FIFO.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/line_reader.hpp"
#include "tests/support/temporary_folder.hpp"
#include "tests/support/unique_fd.hpp"

namespace supervisor_test {

// Both FIFOs stay open for reading and writing in the test, so a child never
// waits to open them and the test never sees their end. The supervisor runs
// one child at a time, so one child at a time takes commands.
class ChildLog {
 public:
  ChildLog();
  ChildLog(const ChildLog&) = delete;
  ChildLog& operator=(const ChildLog&) = delete;

  // A script for `sh -c`, on one line: it logs "start PID", then runs each
  // command it reads from the release FIFO, for ever. It handles no signal,
  // so SIGTERM has the action (or the mask) the child started with: the
  // shell would run a trap only once a read has returned.
  std::string readingScript() const;

  // A script for `sh -c`, on one line: it traps SIGTERM (logs "term PID",
  // then runs `onTerm`: "exit 0" ends the child, ":" keeps it), logs
  // "start PID", and then sleeps in `wait`, where the shell runs a trap as
  // soon as its signal comes. It runs a command given with tell().
  std::string trappingScript(std::string_view onTerm) const;

  // The next event line. Throws HangTimeout when none comes within the guard.
  std::string nextLine();
  // Waits for the next line, which must be "<what> PID", and returns PID (0 on a mismatch).
  pid_t expect(std::string_view what);
  // The lines that have arrived and not been read, without waiting.
  std::vector<std::string> linesSoFar() { return reader.linesSoFar(); }

  // Hands one command to the reading child that reads the release FIFO next.
  void release(std::string_view command);
  // Has a trapping child run one command, at once.
  void tell(pid_t child, std::string_view command);

  const std::string& logPath() const { return logFifo; }
  // The folder of the FIFOs, for other files of the case's children.
  testsupport::TemporaryFolder& scratch() { return dir; }

 private:
  testsupport::TemporaryFolder dir{"children"};
  std::string logFifo;
  std::string releaseFifo;
  std::string commandFile;
  testsupport::UniqueFd releaseFd;
  testsupport::LineReader reader{testsupport::UniqueFd{}};
};

}  // namespace supervisor_test

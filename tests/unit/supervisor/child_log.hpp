// The side channel between a test and the shell children it has started:
// they append event lines to a log FIFO and read commands from a release FIFO.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "line_reader.hpp"

namespace supervisor_test {

// A fresh directory under /tmp that children of every user can enter; it
// and what is in it are removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path(std::string_view name) const { return root + "/" + std::string(name); }

 private:
  std::string root;
};

// Both FIFOs stay open for reading and writing in the test, so a child never
// waits to open them and the test never sees their end. Only one child at a
// time reads the release FIFO, which is what the supervisor guarantees.
class ChildLog {
 public:
  ChildLog();
  ~ChildLog();
  ChildLog(const ChildLog&) = delete;
  ChildLog& operator=(const ChildLog&) = delete;

  // A script for `sh -c`, on one line: it traps SIGTERM (logs "term PID" and
  // then runs `onTerm`), logs "start PID" once the trap is set, then reads
  // commands from the release FIFO and runs each, for ever. `onTerm` "exit 0"
  // ends the child on SIGTERM, ":" keeps it.
  std::string script(std::string_view onTerm) const;

  // The next event line; "" after a failure has been recorded.
  std::string nextLine();
  // Waits for the next line, which must be "<what> PID", and returns PID (0 on a mismatch).
  pid_t expect(std::string_view what);
  // The lines that have arrived and not been read, without waiting.
  std::vector<std::string> linesSoFar() { return reader.linesSoFar(); }

  // Hands one command to the child that reads the release FIFO next.
  void release(std::string_view command);

  const std::string& logPath() const { return logFifo; }
  ScratchDir& scratch() { return dir; }

 private:
  ScratchDir dir;
  std::string logFifo;
  std::string releaseFifo;
  int logFd = -1;
  int releaseFd = -1;
  LineReader reader{-1};
};

}  // namespace supervisor_test

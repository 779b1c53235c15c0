// The FIFOs of the test children.
#include "child_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "tests/support/write_all.hpp"

namespace supervisor_test {

using testsupport::LineReader;
using testsupport::UniqueFd;

ChildLog::ChildLog() : logFifo(dir.path("log")), releaseFifo(dir.path("release")), commandFile(dir.path("command")) {
  for (const std::string* fifo : {&logFifo, &releaseFifo}) {
    if (::mkfifo(fifo->c_str(), 0666) != 0) ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
    ::chmod(fifo->c_str(), 0666);  // whatever the umask
  }
  // Made here, so that a case that has become another user can still write it.
  const UniqueFd command(::open(commandFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!command) ADD_FAILURE() << "create " << commandFile << ": " << std::strerror(errno);
  ::fchmod(command.get(), 0666);
  UniqueFd logEnd(::open(logFifo.c_str(), O_RDWR | O_CLOEXEC));
  releaseFd = UniqueFd(::open(releaseFifo.c_str(), O_RDWR | O_CLOEXEC));
  if (!logEnd || !releaseFd) ADD_FAILURE() << "open FIFO: " << std::strerror(errno);
  reader = LineReader(std::move(logEnd), "the children's log FIFO");
}

std::string ChildLog::readingScript() const {
  return "echo \"start $$\" >>" + logFifo + "; while :; do read cmd <" + releaseFifo + " && eval \"$cmd\"; done";
}

std::string ChildLog::trappingScript(std::string_view onTerm) const {
  // The sleeper is started before the start is logged, so that the exit
  // trap knows it. It may not have reached its exec by then, when the
  // shell's own handlers would still catch a SIGTERM: hence SIGKILL.
  return "trap 'kill -KILL $sleeper 2>/dev/null' EXIT; trap 'echo \"term $$\" >>" + logFifo + "; " +
         std::string(onTerm) + "' TERM; trap '. " + commandFile +
         "' USR1; sleep 1000000 & sleeper=$!; echo \"start $$\" >>" + logFifo + "; while :; do wait; done";
}

std::string ChildLog::nextLine() {
  // The test keeps the FIFO open for writing too, so it never ends.
  return reader.readLine().value_or("");
}

pid_t ChildLog::expect(std::string_view what) {
  const std::string line = nextLine();
  const std::string prefix = std::string(what) + " ";
  if (line.rfind(prefix, 0) != 0) {
    ADD_FAILURE() << "expected a line \"" << what << " PID\" from a child, got \"" << line << "\"";
    return 0;
  }
  return static_cast<pid_t>(std::stol(line.substr(prefix.size())));
}

void ChildLog::release(std::string_view command) {
  const std::string line = std::string(command) + "\n";
  if (testsupport::writeAll(releaseFd.get(), line) != line.size()) {
    ADD_FAILURE() << "write to the release FIFO: " << std::strerror(errno);
  }
}

void ChildLog::tell(pid_t child, std::string_view command) {
  {
    std::ofstream file(commandFile, std::ios::trunc);
    file << command << "\n";
  }
  if (::kill(child, SIGUSR1) != 0) ADD_FAILURE() << "kill " << child << ": " << std::strerror(errno);
}

}  // namespace supervisor_test

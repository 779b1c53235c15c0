// Lines that other processes or threads write into a pipe or FIFO, read by a
// test with poll, so that it waits for an event and never for a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace supervisor_test {

class LineReader {
 public:
  explicit LineReader(int readEnd) : fd(readEnd) {}  // does not own fd

  // The next line without its newline. Records a failure and returns
  // nullopt when none is complete within the guard or the writers are gone.
  std::optional<std::string> nextLine();

  // The complete lines that have arrived so far, without waiting.
  std::vector<std::string> linesSoFar();

  // Every byte that has arrived and not been handed out, without waiting.
  std::string bytesSoFar();

 private:
  // Reads what is there after waiting at most `timeoutMs`; false when nothing came.
  bool readSome(int timeoutMs);

  int fd;
  std::string buffered;
};

// Replaces descriptor `target` with the write end of a new pipe and returns
// the read end, which is close-on-exec.
int redirectIntoPipe(int target);

}  // namespace supervisor_test

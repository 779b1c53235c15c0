// Lines that other processes or threads write into a pipe, a FIFO or a
// terminal, read by a test with poll, so that it waits for an event and
// never for a time.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hang_guard.hpp"
#include "tests/support/unique_fd.hpp"

namespace testsupport {

// Reads from one descriptor, which it owns. Every wait is bounded by the
// hang guard; `name` says in messages what is read ("standard output").
class LineReader {
 public:
  explicit LineReader(UniqueFd source, std::string name = "a descriptor")
      : fd(std::move(source)), what(std::move(name)) {}

  // The next line without its "\n"; nullopt at the end of the stream (a
  // last piece without "\n" is a line too). Throws HangTimeout when no line
  // is complete within the guard, with what has come so far in its text.
  std::optional<std::string> readLine();
  // Everything up to the end of the stream. Throws HangTimeout.
  std::string readToEnd();

  // The complete lines that have arrived so far, without waiting.
  std::vector<std::string> linesSoFar();
  // Every byte that has arrived and not been handed out, without waiting.
  std::string bytesSoFar();

  int descriptor() const { return fd.get(); }
  bool open() const { return static_cast<bool>(fd); }
  void close();

 private:
  // Reads once what has come, after waiting for it until `deadline`, or
  // not at all when there is none. False when nothing was read: at the end
  // of the stream (which sets `ended`) or when nothing came in time.
  bool readAvailable(const Deadline* deadline);

  UniqueFd fd;
  std::string what;
  std::string pending;
  bool ended = false;
};

}  // namespace testsupport

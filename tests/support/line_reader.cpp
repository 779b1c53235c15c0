// Reading lines within the hang guard.
#include "tests/support/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/syscall_failure.hpp"

namespace testsupport {
namespace {

// What has come so far, for a message: its end, when it is long.
std::string soFar(const std::string& pending) {
  constexpr std::size_t shown = 1000;
  // Exactly 1000 bytes are still shown whole; of 1500, the text gives the count and the bytes from
  // offset 500 on.
  if (pending.size() <= shown) return "so far: \"" + pending + "\"";
  return "so far " + std::to_string(pending.size()) + " bytes, ending in \"" + pending.substr(pending.size() - shown) +
         "\"";
}

}  // namespace

bool LineReader::readAvailable(const Deadline* deadline) {
  if (ended || !fd) return false;
  for (;;) {
    pollfd entry{fd.get(), POLLIN, 0};
    // Without a deadline the timeout is 0, so poll only looks and returns at once.
    const int ready = ::poll(&entry, 1, deadline != nullptr ? deadline->remainingMilliseconds() : 0);
    if (ready == -1) {
      if (errno == EINTR) continue;
      throwSyscallFailure("poll on " + what, errno);
    }
    // Leaves `ended` unset, which is how the callers tell a wait that ran out from the end of the
    // stream.
    if (ready == 0) return false;
    char buffer[65536];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      pending.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    // A terminal's master reads EIO once every slave descriptor is closed.
    if (n == 0 || errno == EIO) {
      ended = true;
      return false;
    }
    // EAGAIN: a non-blocking descriptor that poll called readable too early.
    if (errno != EINTR && errno != EAGAIN) throwSyscallFailure("read from " + what, errno);
  }
}

std::optional<std::string> LineReader::readLine() {
  const Deadline deadline;
  for (;;) {
    // Looks in `pending` before reading, since one read may bring several lines: "a\nb\nc" gives
    // "a" now and keeps "b\nc" for later calls.
    if (const auto end = pending.find('\n'); end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    // The one deadline covers the whole line, so a writer that sends it piece by piece cannot
    // stretch the wait.
    if (readAvailable(&deadline)) continue;
    if (ended || !fd) {
      if (pending.empty()) return std::nullopt;
      return std::exchange(pending, {});
    }
    throw HangTimeout("no complete line came from " + what + " within " + std::to_string(hangGuard.count()) + " s; " +
                      soFar(pending));
  }
}

std::string LineReader::readToEnd() {
  const Deadline deadline;
  while (readAvailable(&deadline)) {
  }
  // The loop also stops when time runs out; only then is the stream neither ended nor closed.
  if (!ended && fd) {
    throw HangTimeout(what + " did not end within " + std::to_string(hangGuard.count()) + " s; " + soFar(pending));
  }
  return std::exchange(pending, {});
}

std::vector<std::string> LineReader::linesSoFar() {
  while (readAvailable(nullptr)) {
  }
  std::vector<std::string> lines;
  // Takes whole lines only: of "x\ny\nz" it returns "x" and "y", and "z" stays pending until its
  // newline comes.
  for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
    lines.push_back(pending.substr(0, end));
    pending.erase(0, end + 1);
  }
  return lines;
}

std::string LineReader::bytesSoFar() {
  while (readAvailable(nullptr)) {
  }
  return std::exchange(pending, {});
}

// Keeps `pending`, so lines already read can still be fetched after closing.
void LineReader::close() {
  fd.reset();
  ended = true;
}

}  // namespace testsupport

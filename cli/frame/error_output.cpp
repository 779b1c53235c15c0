/*
 * Builds each message as one string and hands it to writeFully for descriptor 2, bypassing any
 * stream buffer. A thread's exception enters at childHandler, which sorts it by type;
 * uncaughtExceptionHandler then flushes standard output, turns the error into bytes and passes
 * them through errorBelch. The program name is shared by all of these without a lock, so
 * setProgName has to run before other threads read it.
 */
#include "cli/frame/error_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "cli/frame/codec_choice.hpp"
#include "cli/frame/io_error.hpp"
#include "cli/frame/never_destroyed.hpp"
#include "cli/frame/std_streams.hpp"

namespace frame {
namespace {

// Never destroyed: a thread may still write a message while the process exits.
std::string& programName() {
  static std::string& name = makeNeverDestroyed<std::string>();
  return name;
}

void writeMessageLine(std::string_view message, std::string_view detail) {
  std::string line;
  // The 5 covers two ": " separators and the newline: 2 + 2 + 1.
  line.reserve(programName().size() + message.size() + detail.size() + 5);
  line += programName();
  line += ": ";
  line += message;
  if (!detail.empty()) {
    line += ": ";
    line += detail;
  }
  line += '\n';
  int failure = 0;
  writeFully(STDERR_FILENO, reinterpret_cast<const unsigned char*>(line.data()), line.size(), failure);
}

}  // namespace

const std::string& prog_name() {
  return programName();
}

void setProgName(int argc, char** argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
    programName().clear();
    return;
  }
  const std::string_view invoked = argv[0];
  const std::size_t slash = invoked.rfind('/');
  // For "/usr/bin/env" the last slash is at 8, so the name starts at 9: "env".
  programName() = slash == std::string_view::npos ? invoked : invoked.substr(slash + 1);
}

void errorBelch(std::string_view message) {
  writeMessageLine(message, {});
}

void sysErrorBelch(std::string_view message) {
  const int err = errno;  // before anything can overwrite it
  char buffer[256];
  // The returned pointer is used, not buffer, because glibc's strerror_r may return a static
  // string and leave buffer untouched.
  writeMessageLine(message, ::strerror_r(err, buffer, sizeof buffer));
}

void uncaughtExceptionHandler(const std::exception& error) noexcept {
  try {
    flushStream(stdoutStream());
  } catch (...) {
    // A standard output that cannot take its bytes must not keep the message back.
  }
  try {
    std::string message;
    auto codec = makeLocaleCodec();
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
      message = encodeDropping(*codec, own->text());
    } else {
      message = error.what();
    }
    errorBelch(message);
  } catch (...) {
    errorBelch("an error occurred, and its message could not be made");
  }
}

void childHandler(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const Error& own) {
    // Error is also a std::exception, so its handler must come first or this check would be
    // skipped.
    if (own.writtenByChildHandler()) uncaughtExceptionHandler(own);
  } catch (const std::exception& other) {
    uncaughtExceptionHandler(other);
  } catch (...) {
    errorBelch("unknown exception");
  }
}

}  // namespace frame

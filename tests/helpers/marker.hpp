// What every helper child shares: where its markers go, and a way to write a
// marker line from anywhere, a signal handler included.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tests/support/write_all.hpp"

namespace helper {

// The descriptor the test reads markers from: the number in E2E_MARKER_FD,
// or standard output when it is not set. Fixed once by initMarker().
inline int markerDescriptor = STDOUT_FILENO;

inline void initMarker() {
  if (const char* named = std::getenv("E2E_MARKER_FD"); named != nullptr && *named != '\0') {
    markerDescriptor = std::atoi(named);
  }
}

// One marker line of blank-separated words, built without allocating and
// written with a single write so that lines of several processes never mix.
class MarkerLine {
 public:
  MarkerLine& word(const char* text) {
    separate();
    const std::size_t length = std::strlen(text);
    const std::size_t room = sizeof buffer - 1 - used;
    const std::size_t taken = length < room ? length : room;
    std::memcpy(buffer + used, text, taken);
    used += taken;
    return *this;
  }

  MarkerLine& number(long value) {
    char digits[24];
    std::size_t count = 0;
    const bool negative = value < 0;
    unsigned long rest = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    if (negative) digits[count++] = '-';
    char text[sizeof digits + 1];
    for (std::size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
    text[count] = '\0';
    return word(text);
  }

  void send() {
    buffer[used++] = '\n';
    // A short write means the test has gone: nobody is left to tell.
    testsupport::writeAll(markerDescriptor, std::string_view(buffer, used));
    used = 0;
  }

 private:
  void separate() {
    if (used > 0 && used < sizeof buffer - 1) buffer[used++] = ' ';
  }

  char buffer[1024];
  std::size_t used = 0;
};

// Lets in a SIGTERM that the helper inherited blocked. A test that must see
// every SIGTERM starts tandrelix with SIGTERM blocked; the children inherit
// that mask, so a SIGTERM sent right after exec waits until the helper has
// its handler and has announced itself, and arrives here.
inline void admitSigterm() {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
}

}  // namespace helper

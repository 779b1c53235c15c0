// Helpers around a system call that may fail with EINTR: a retry loop, and
// a retry loop that turns any other failure into an IOError at once. Call
// sites that must decide on errno themselves use errnoToIOError directly.
#pragma once

#include <cerrno>
#include <optional>
#include <string_view>

#include "cli/frame/io_error.hpp"

namespace frame {

// Repeats `call` while it fails with EINTR and returns its last result; errno
// then still holds the failure's number.
template <class Call>
auto retryOnEintr(Call&& call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Repeats `call` while it fails with EINTR; any other failure becomes an
// IOError carrying the operation name the user will see in the message.
template <class Call>
auto checkedSyscall(std::string_view location, Call&& call) {
  for (;;) {
    auto result = call();
    if (result != -1) return result;
    const int err = errno;  // before anything else can overwrite it
    if (err != EINTR) throw errnoToIOError(location, err, nullptr, std::nullopt);
  }
}

}  // namespace frame

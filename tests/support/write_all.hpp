// Writing a whole buffer to a descriptor, from anywhere in a test or a
// helper child.
#pragma once

#include <cstddef>
#include <string_view>

namespace testsupport {

// Writes `bytes` to `fd`, going on after short writes and EINTR, until all
// are written or a write fails. Returns how many were written: all of them,
// or fewer, and then errno tells why (EAGAIN for a non-blocking descriptor
// that is full, EPIPE when the reader is gone). Only async-signal-safe
// calls, so a signal handler, or a child between fork and exec, may use it.
std::size_t writeAll(int fd, std::string_view bytes) noexcept;

}  // namespace testsupport

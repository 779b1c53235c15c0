// How a test tool reports a system call that failed where it must not.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testsupport {

// Throws std::runtime_error "<what>: <the text of err>"; the test fails with it.
[[noreturn]] inline void throwSyscallFailure(std::string_view what, int err) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(err));
}

}  // namespace testsupport

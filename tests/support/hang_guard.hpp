// How long a test waits for an event before it gives up and fails loudly.
#pragma once

#include <chrono>

namespace supervisor_test {

// Only a safety net against a hang: no test depends on how fast anything is,
// so the margin is generous, also for the sanitizer builds.
inline constexpr std::chrono::seconds hangGuard{30};

}  // namespace supervisor_test

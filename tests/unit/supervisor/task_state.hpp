// What a test can see of a thread or a process from outside, through /proc:
// where a thread sleeps, whether it has been active, which signals are pending.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace supervisor_test {

pid_t currentThreadId();

// The thread ids of this process, in no particular order.
std::vector<pid_t> threadIds();

struct TaskActivity {
  char state = '?';                          // 'R' running or runnable, 'S' asleep, ...
  long syscall = -1;                         // the system call it is in; -1 when running
  std::array<unsigned long, 6> arguments{};  // that call's arguments
  std::uint64_t cpuTicks = 0;                // user and system time
  std::uint64_t contextSwitches = 0;         // voluntary and involuntary
  std::uint64_t timesScheduled = 0;          // how often it has been given a CPU
};

// The activity of a thread of this process; nullopt once it has ended.
std::optional<TaskActivity> readTaskActivity(pid_t tid);

// Looks at the thread again and again until `condition` holds. Records a
// failure naming `what` and returns false when it does not within the guard.
[[nodiscard]] bool waitForTask(pid_t tid, const std::function<bool(const std::optional<TaskActivity>&)>& condition,
                               std::string_view what);

// Until the thread sleeps inside one of `syscalls` (a mailbox wait is a futex).
[[nodiscard]] bool waitUntilSleepingIn(pid_t tid, std::initializer_list<long> syscalls);

// Until the thread has ended.
[[nodiscard]] bool waitUntilEnded(pid_t tid);

// True when `signal` is pending for the process (sent but blocked).
bool signalPending(pid_t pid, int signal);

}  // namespace supervisor_test

// Parsing of /proc/self/task/<tid>/{stat,status,syscall} and /proc/<pid>/status.
#include "task_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/support/hang_guard.hpp"

namespace supervisor_test {
namespace {

// Raw reads: a thread that ends meanwhile makes the read fail with ESRCH,
// which is an answer here, not an error.
std::optional<std::string> readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == -1 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      // A failed read drops whatever was collected so far, so callers get either the text up to
      // end of file or nullopt, not a silently truncated file.
      if (n == -1) return std::nullopt;
      return text;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

std::uint64_t statusNumber(const std::string& status, std::string_view key, int base) {
  // The newline keeps "voluntary_..." from matching inside "nonvoluntary_...".
  const std::string label = "\n" + std::string(key) + ":";
  const std::size_t at = status.find(label);
  if (at == std::string::npos) return 0;
  // The conversion skips the tab after the colon and stops at the line's end:
  // "ShdPnd:\t0000000000004000" read with base 16 gives 0x4000. A missing key has already returned
  // 0.
  return std::stoull(status.substr(at + label.size()), nullptr, base);
}

}  // namespace

pid_t currentThreadId() {
  return ::gettid();
}

std::vector<pid_t> threadIds() {
  std::vector<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return ids;
}

std::optional<TaskActivity> readTaskActivity(pid_t tid) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
  const auto stat = readWhole(dir + "stat");
  const auto status = readWhole(dir + "status");
  const auto syscall = readWhole(dir + "syscall");
  const auto schedstat = readWhole(dir + "schedstat");
  // The four files are read one after another, so the values are not one atomic snapshot. If the
  // thread ends between two reads, the whole result is nullopt rather than a half-filled record.
  if (!stat || !status || !syscall || !schedstat || stat->empty()) return std::nullopt;

  TaskActivity activity;
  // The name in parentheses may hold blanks; the fields after it do not.
  std::istringstream fields(stat->substr(stat->rfind(')') + 2));
  // Splitting starts after the name, so after[0] is field 3 of stat, the state. Fields 14 and 15,
  // user and system time, are therefore after[11] and after[12], which is why at least 13 entries
  // are needed.
  std::vector<std::string> after{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
  if (after.size() < 13) return std::nullopt;
  activity.state = after[0][0];
  activity.cpuTicks = std::stoull(after[11]) + std::stoull(after[12]);
  activity.contextSwitches =
      statusNumber(*status, "voluntary_ctxt_switches", 10) + statusNumber(*status, "nonvoluntary_ctxt_switches", 10);

  std::istringstream scheduling(*schedstat);
  std::uint64_t runTime = 0, delay = 0;
  scheduling >> runTime >> delay >> activity.timesScheduled;

  std::istringstream call(*syscall);
  std::string number;
  call >> number;
  // The file holds just "running" for a thread on a CPU, which leaves syscall at -1. Otherwise the
  // call number comes first, then six hexadecimal arguments; the array's size ends the loop before
  // the stack and program counters that follow.
  if (!number.empty() && number != "running") {
    activity.syscall = std::stol(number);
    for (auto& argument : activity.arguments) {
      std::string hex;
      if (!(call >> hex)) break;
      argument = std::stoul(hex, nullptr, 16);
    }
  }
  return activity;
}

bool waitForTask(pid_t tid, const std::function<bool(const std::optional<TaskActivity>&)>& condition,
                 std::string_view what) {
  const testsupport::Deadline deadline;
  // The condition is tested before the deadline, so a thread already in the wanted state succeeds
  // without waiting.
  while (!condition(readTaskActivity(tid))) {
    if (deadline.passed()) {
      ADD_FAILURE() << "thread " << tid << " is not " << what << " within " << testsupport::hangGuard.count() << " s";
      return false;
    }
    ::sched_yield();
  }
  return true;
}

bool waitUntilSleepingIn(pid_t tid, std::initializer_list<long> syscalls) {
  return waitForTask(
      tid,
      [&](const std::optional<TaskActivity>& activity) {
        // The state is checked along with the number because a thread can be inside the call and
        // still be runnable.
        return activity && activity->state == 'S' &&
               std::find(syscalls.begin(), syscalls.end(), activity->syscall) != syscalls.end();
      },
      "asleep in the expected system call");
}

bool waitUntilEnded(pid_t tid) {
  return waitForTask(
      tid, [](const std::optional<TaskActivity>& activity) { return !activity; }, "ended");
}

bool signalPending(pid_t pid, int signal) {
  const auto status = readWhole("/proc/" + std::to_string(pid) + "/status");
  if (!status) return false;
  // Signal numbers start at 1 but mask bits at 0: signal 15 is bit 14, or 0x4000. A signal of 0
  // would make the shift count negative.
  const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
  // ShdPnd holds signals sent to the process as a whole, SigPnd those directed at the one thread
  // whose id is pid.
  return ((statusNumber(*status, "ShdPnd", 16) | statusNumber(*status, "SigPnd", 16)) & bit) != 0;
}

}  // namespace supervisor_test

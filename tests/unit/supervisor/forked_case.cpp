// The forked case runner: failures travel from the case to the test process
// as records on a close-on-exec pipe.
#include "forked_case.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/hang_guard.hpp"
#include "tests/support/unique_fd.hpp"
#include "tests/support/write_all.hpp"

namespace supervisor_test {
namespace {

// A record is a kind byte ('F' failure, 'S' skip) and three length-prefixed
// fields: file, line, message.
void appendField(std::string& record, const std::string& field) {
  const auto length = static_cast<std::uint32_t>(field.size());
  char prefix[sizeof length];
  std::memcpy(prefix, &length, sizeof length);
  record.append(prefix, sizeof prefix);
  record += field;
}

bool takeField(const std::string& data, std::size_t& at, std::string& field) {
  std::uint32_t length = 0;
  if (data.size() - at < sizeof length) return false;
  std::memcpy(&length, data.data() + at, sizeof length);
  at += sizeof length;
  if (data.size() - at < length) return false;
  field.assign(data, at, length);
  at += length;
  return true;
}

// Installed only in the case: forwards every failure and skip to the test process.
class ForwardToTestProcess : public testing::EmptyTestEventListener {
 public:
  explicit ForwardToTestProcess(int resultFd) : fd(resultFd) {}

  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed() && !result.skipped()) return;
    std::string record(1, result.skipped() ? 'S' : 'F');
    appendField(record, result.file_name() != nullptr ? result.file_name() : "");
    appendField(record, std::to_string(result.line_number()));
    appendField(record, result.message());
    // Threads of the case may fail at the same time.
    std::lock_guard hold(lock);
    // A short count means the test process is gone: nobody is left to tell.
    testsupport::writeAll(fd, record);
  }

 private:
  const int fd;
  std::mutex lock;
};

[[noreturn]] void runCase(const std::function<void()>& body, int resultFd) {
  ::setpgid(0, 0);
  auto& listeners = testing::UnitTest::GetInstance()->listeners();
  // The case may own descriptor 1 for its own checks: nothing of GoogleTest
  // is printed here, everything goes to the test process instead.
  delete listeners.Release(listeners.default_result_printer());
  listeners.Append(new ForwardToTestProcess(resultFd));
  try {
    body();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the forked case ended with an exception: " << error.what();
  } catch (...) {
    ADD_FAILURE() << "the forked case ended with an exception of unknown type";
  }
  ::_exit(0);
}

// The forked cases of one test share this budget, so that a test whose
// cases all hang still ends, and kills what they started, before the test
// runner's own timeout kills it and leaves their children behind.
constexpr std::chrono::seconds budgetPerTest = 3 * testsupport::hangGuard;

std::chrono::steady_clock::time_point caseDeadline() {
  static std::string test;
  static std::chrono::steady_clock::time_point testDeadline;
  const auto now = std::chrono::steady_clock::now();
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
  if (name != test) {
    test = name;
    testDeadline = now + budgetPerTest;
  }
  return std::min(testDeadline, now + 2 * testsupport::hangGuard);
}

// Reads every record until the case closes its end, or the deadline passes.
bool readRecords(int fd, std::string& data, std::chrono::steady_clock::time_point deadline) {
  char chunk[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready == -1 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == -1 && errno == EINTR) continue;
    if (n <= 0) return true;
    data.append(chunk, static_cast<std::size_t>(n));
  }
}

void replayRecords(const std::string& data) {
  std::optional<std::string> skipped;
  std::size_t at = 0;
  while (at < data.size()) {
    const char kind = data[at++];
    std::string file, line, message;
    if (!takeField(data, at, file) || !takeField(data, at, line) || !takeField(data, at, message)) {
      ADD_FAILURE() << "a record of the forked case was cut off";
      return;
    }
    if (kind == 'S') {
      skipped = message;
    } else {
      ADD_FAILURE_AT(file.c_str(), std::stoi(line)) << message;
    }
  }
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

void runInForkedCase(const std::function<void()>& body) {
  // Children of the case that it leaves behind come to us when it ends, so
  // that we can reap them after killing its group.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  auto [resultsRead, resultsWrite] = testsupport::makePipe();
  const pid_t casePid = ::fork();
  ASSERT_NE(casePid, -1) << std::strerror(errno);
  if (casePid == 0) {
    resultsRead.reset();
    runCase(body, resultsWrite.get());
  }
  resultsWrite.reset();
  ::setpgid(casePid, casePid);  // also here, so that the kill below cannot miss it

  const auto started = std::chrono::steady_clock::now();
  std::string data;
  const bool finished = readRecords(resultsRead.get(), data, caseDeadline());
  resultsRead.reset();
  if (!finished) {
    ADD_FAILURE()
        << "the forked case hung: killed after "
        << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count() << " s";
  }
  // Killed before the case is reaped: until then its pid, and so its group
  // id, cannot name anything else. The last child of a supervision outlives
  // it by design.
  ::kill(-casePid, SIGKILL);
  int status = 0;
  while (::waitpid(casePid, &status, 0) == -1 && errno == EINTR) {
  }
  while (::waitpid(-casePid, nullptr, 0) != -1 || errno == EINTR) {
  }
  if (finished && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    ADD_FAILURE() << "the forked case ended with wait status " << status
                  << " (a sanitizer report or a crash; see its standard error)";
  }
  replayRecords(data);
}

void becomeNobody() {
  constexpr uid_t nobody = 65534;
  ASSERT_EQ(::setgroups(0, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::setresgid(nobody, nobody, nobody), 0) << std::strerror(errno);
  ASSERT_EQ(::setresuid(nobody, nobody, nobody), 0) << std::strerror(errno);
  // Changing the user makes /proc/self unreadable to the case otherwise.
  ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1), 0) << std::strerror(errno);
}

}  // namespace supervisor_test

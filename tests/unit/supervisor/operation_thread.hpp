// One blocking operation on a thread of its own, for tests that watch that
// thread fall asleep before they do what should wake it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "task_state.hpp"

namespace supervisor_test {

class OperationThread {
 public:
  // Returns once the thread runs and its id is known, before `operation` begins.
  explicit OperationThread(std::function<void()> operation) {
    std::promise<pid_t> started;
    std::future<pid_t> startedBy = started.get_future();
    thread = std::thread([started = std::move(started), operation = std::move(operation)]() mutable {
      started.set_value(currentThreadId());
      operation();
    });
    tid = startedBy.get();
  }
  ~OperationThread() {
    if (thread.joinable()) thread.join();
  }
  OperationThread(const OperationThread&) = delete;
  OperationThread& operator=(const OperationThread&) = delete;

  void join() { thread.join(); }

  pid_t tid = 0;

 private:
  std::thread thread;
};

}  // namespace supervisor_test

#include "cli/frame/interrupt.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "cli/frame/io_error.hpp"
#include "cli/frame/never_destroyed.hpp"
#include "cli/frame/own_descriptor.hpp"

namespace frame {
namespace {

// The registry is never destroyed: the interrupt action may run on its own
// thread while the process exits.
struct Registry {
  std::mutex lock;
  std::mutex* waitMutex = nullptr;                // guarded by lock
  std::condition_variable* waitWakeUp = nullptr;  // guarded by lock
  int wakeFd = -1;                                // written once under lock, before another thread can use it
};

Registry& registry() {
  static Registry& r = makeNeverDestroyed<Registry>();
  return r;
}

// The signal handler reads these, so they are plain lock-free atomics that
// need no construction. Both are written under the registry's lock, except
// that the handler may set the mark.
std::atomic<std::thread::id> target{};  // none when default
std::atomic<bool> interrupted{false};
static_assert(std::atomic<std::thread::id>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

}  // namespace

bool isInterruptTarget() {
  return target.load() == std::this_thread::get_id();
}

bool openInterruptWake() {
  Registry& r = registry();
  std::lock_guard hold(r.lock);
  if (r.wakeFd == -1) r.wakeFd = claimOwnDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return r.wakeFd != -1;
}

void becomeInterruptTarget() {
  openInterruptWake();
  Registry& r = registry();
  std::lock_guard hold(r.lock);
  // A new target starts with no interrupt pending.
  if (r.wakeFd != -1) {
    std::uint64_t drained;
    [[maybe_unused]] const ssize_t n = ::read(r.wakeFd, &drained, sizeof drained);
  }
  interrupted.store(false);
  target.store(std::this_thread::get_id());
}

void retireInterruptTarget() {
  Registry& r = registry();
  std::lock_guard hold(r.lock);
  target.store(std::thread::id{});
}

void markInterruptedFromSignal() noexcept {
  if (target.load() != std::thread::id{}) interrupted.store(true);
}

void interruptTarget() {
  Registry& r = registry();
  std::lock_guard hold(r.lock);
  if (target.load() == std::thread::id{}) return;
  interrupted.store(true);
  if (r.wakeFd != -1) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(r.wakeFd, &one, sizeof one);
  }
  if (r.waitMutex != nullptr) {
    // Taking the waiter's mutex orders this wake-up after its check of the
    // mark, or before its sleep: either way it cannot be lost.
    std::lock_guard waiter(*r.waitMutex);
    r.waitWakeUp->notify_all();
  }
}

bool interruptPending() {
  return interrupted.load() && isInterruptTarget();
}

bool targetInterrupted() {
  return interrupted.load();
}

void throwIfInterrupted() {
  if (interruptPending()) throw UserInterrupt{};
}

int interruptWakeFd() {
  return registry().wakeFd;
}

InterruptibleWait::InterruptibleWait(std::mutex& mutex, std::condition_variable& wakeUp)
    : registered(isInterruptTarget()) {
  if (!registered) return;
  Registry& r = registry();
  std::lock_guard hold(r.lock);
  r.waitMutex = &mutex;
  r.waitWakeUp = &wakeUp;
}

InterruptibleWait::~InterruptibleWait() {
  if (!registered) return;
  Registry& r = registry();
  std::lock_guard hold(r.lock);
  r.waitMutex = nullptr;
  r.waitWakeUp = nullptr;
}

}  // namespace frame

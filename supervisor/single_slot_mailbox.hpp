// A slot that is empty or holds one value: the only channel between the main
// thread and the supervisor thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "cli/frame/interrupt.hpp"
#include "cli/frame/io_error.hpp"

namespace supervisor {

// The failure of a take that can never be served.
class MailboxAbandoned : public frame::Error {
 public:
  frame::Text text() const override;
  // Nothing is written for it at the top of a started thread.
  bool writtenByChildHandler() const override { return false; }
};

inline frame::Text MailboxAbandoned::text() const {
  return frame::asciiText("the restart can never be served: the supervisor thread has ended");
}

// put() blocks while the slot is full; take() blocks while it is empty and,
// once abandon() has been called, throws MailboxAbandoned instead of
// waiting. A value already inside is still handed out. Waiters are served in
// order of arrival, and a put into an empty slot that a take waits on hands
// its value straight to that take. Each served waiter alone is woken.
//
// A wait of the interrupt target (the main thread) ends at once on the
// interrupt: from the moment the target is marked interrupted, which comes
// before its wake-up, the waiter is out of the queue and no later operation
// serves it, even before it has the lock back. The interrupted put stores
// nothing and the interrupted take takes nothing; both throw UserInterrupt.
// A waiter that another thread served before the mark stays served (the
// put's value is in the slot, or the take's value is gone from it), and
// such a take still throws UserInterrupt and never hands its value to its
// caller.
//
// Instances the supervisor thread uses are never destroyed (it may still wait
// in one while the process exits).
template <class T>
class SingleSlotMailbox {
 public:
  SingleSlotMailbox() = default;
  SingleSlotMailbox(const SingleSlotMailbox&) = delete;
  SingleSlotMailbox& operator=(const SingleSlotMailbox&) = delete;

  void put(T value) {
    frame::throwIfInterrupted();
    Putter self(std::move(value));
    frame::InterruptibleWait interruptible(lock, self.wakeUp);
    std::unique_lock hold(lock);
    if (!content) {
      dropInterrupted(takers);
      if (takers.empty()) {
        content.emplace(std::move(self.value));
      } else {
        Taker* oldest = takers.front();
        takers.pop_front();
        oldest->value.emplace(std::move(self.value));
        oldest->wakeUp.notify_one();
      }
      return;
    }
    putters.push_back(&self);
    self.wakeUp.wait(hold, [&] { return self.done || frame::interruptPending(); });
    if (!self.done) std::erase(putters, &self);  // unless a take has dropped it already
    hold.unlock();
    frame::throwIfInterrupted();
  }

  T take() {
    frame::throwIfInterrupted();
    Taker self;
    frame::InterruptibleWait interruptible(lock, self.wakeUp);
    std::unique_lock hold(lock);
    if (content) {
      T value = std::move(*content);
      content.reset();
      dropInterrupted(putters);
      if (!putters.empty()) {
        Putter* oldest = putters.front();
        putters.pop_front();
        content.emplace(std::move(oldest->value));
        oldest->done = true;
        oldest->wakeUp.notify_one();
      }
      return value;
    }
    if (abandoned) throw MailboxAbandoned{};
    takers.push_back(&self);
    self.wakeUp.wait(hold, [&] { return self.value || self.abandoned || frame::interruptPending(); });
    if (!self.value && !self.abandoned) std::erase(takers, &self);  // unless dropped already
    hold.unlock();
    frame::throwIfInterrupted();  // a value handed over before the interrupt is dropped
    if (!self.value) throw MailboxAbandoned{};
    return std::move(*self.value);
  }

  // Declares that nothing will be put again; never blocks.
  void abandon() {
    std::lock_guard hold(lock);
    abandoned = true;
    dropInterrupted(takers);
    for (Taker* waiting : takers) {
      waiting->abandoned = true;
      waiting->wakeUp.notify_one();
    }
    takers.clear();
  }

 private:
  // A waiting thread's record lives on its own stack; it leaves the queue
  // before its operation returns.
  struct Taker {
    std::optional<T> value;  // guarded by lock; filled by the serving put
    bool abandoned = false;  // guarded by lock
    // Whether the waiting thread is the interrupt target, whose wait the
    // interrupt ends.
    const bool ofTarget = frame::isInterruptTarget();
    std::condition_variable wakeUp;
  };
  struct Putter {
    explicit Putter(T offered) : value(std::move(offered)) {}
    T value;            // guarded by lock; moved out by the serving take
    bool done = false;  // guarded by lock
    // As in Taker.
    const bool ofTarget = frame::isInterruptTarget();
    std::condition_variable wakeUp;
  };

  // Removes the interrupted target's waiter from a queue (call with lock
  // held). Its wait has ended even though the waiter may not have the lock
  // back yet: the target is marked (by the signal handler, or by the
  // interrupt action before it takes our lock to wake the waiter), so
  // whoever holds the lock after the mark sees it. The waiter needs no
  // wake-up of ours; the interrupt action gives it one.
  template <class Waiter>
  static void dropInterrupted(std::deque<Waiter*>& queue) {
    if (!frame::targetInterrupted()) return;
    std::erase_if(queue, [](const Waiter* waiting) { return waiting->ofTarget; });
  }

  std::mutex lock;
  std::optional<T> content;     // guarded by lock
  bool abandoned = false;       // guarded by lock
  std::deque<Taker*> takers;    // guarded by lock; only while content is empty
  std::deque<Putter*> putters;  // guarded by lock; only while content is full
};

}  // namespace supervisor

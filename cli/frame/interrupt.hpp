// How the interrupt of SIGINT reaches the main thread wherever it waits.
//
// C++ cannot raise an exception inside another thread, so the thread that SIGINT
// interrupts (the target, in the program the main thread) marks each of its
// waits as interruptible. The interrupt action sets the target's mark and
// wakes the wait; the wait then throws UserInterrupt. A wait checks the mark
// before it begins, so an interrupt that came while the target was busy is not lost.
#pragma once

#include <condition_variable>
#include <mutex>

namespace frame {

// Creates the descriptor that interruptWakeFd() returns, once; later calls
// do nothing. Returns false, with errno set, when it cannot be created: a
// wait in poll() then cannot be woken by the interrupt. Call it before any
// thread but the caller can use the interrupt.
bool openInterruptWake();

// Makes the calling thread the one the interrupt is delivered to.
void becomeInterruptTarget();
// After this, the interrupt action does nothing (the target has finished).
void retireInterruptTarget();

// The interrupt action: marks the target interrupted and wakes its wait.
// Does nothing when there is no target. Callable from any thread but the
// target itself.
void interruptTarget();

// Async-signal-safe, for the SIGINT handler: sets the target's mark at once,
// so that a system call the signal cut short on the target finds it. Wakes
// nothing; the interrupt action still has to run for that.
void markInterruptedFromSignal() noexcept;

// True when the calling thread is the interrupt target.
bool isInterruptTarget();
// True when the calling thread is the target and has been interrupted.
bool interruptPending();
// True when the target has been interrupted, asked from any thread. Once the
// signal handler or the interrupt action has set the mark, every later call
// gives true until a new target takes over; a mailbox uses it to pass over a
// waiter that must not be served.
bool targetInterrupted();
// Throws UserInterrupt when interruptPending().
void throwIfInterrupted();

// A descriptor that becomes readable once the target has been interrupted,
// for waits in poll(); -1 when openInterruptWake() failed. Close-on-exec,
// numbered 3 or above.
int interruptWakeFd();

// Registers a condition-variable wait of the calling thread for the time of
// its life, so the interrupt action can wake it. Construct it before taking
// `mutex`: the interrupt action takes `mutex` before it notifies, so the
// wake-up cannot fall between the mark's check and the sleep. Does nothing
// on threads other than the target.
class InterruptibleWait {
 public:
  InterruptibleWait(std::mutex& mutex, std::condition_variable& wakeUp);
  ~InterruptibleWait();
  InterruptibleWait(const InterruptibleWait&) = delete;
  InterruptibleWait& operator=(const InterruptibleWait&) = delete;

 private:
  bool registered;
};

}  // namespace frame

// The single-slot mailbox: waiting, hand-over, order of service, abandon, and
// the interrupt of the thread that waits in it.
#include "supervisor/single_slot_mailbox.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "cli/frame/interrupt.hpp"
#include "cli/frame/io_error.hpp"
#include "forked_case.hpp"
#include "operation_thread.hpp"
#include "task_state.hpp"
#include "tests/support/hang_guard.hpp"

namespace supervisor {
namespace {

using supervisor_test::OperationThread;
using supervisor_test::readTaskActivity;
using supervisor_test::runInForkedCase;
using supervisor_test::waitUntilSleepingIn;
using testsupport::hangGuard;

using Mailbox = SingleSlotMailbox<int>;

enum class Ending { Returned, Abandoned, Interrupted };

struct Outcome {
  Ending ending = Ending::Returned;
  int value = 0;  // what a take returned
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  static constexpr const char* names[] = {"returned", "MailboxAbandoned", "UserInterrupt"};
  *out << names[static_cast<int>(outcome.ending)];
  if (outcome.ending == Ending::Returned) *out << " " << outcome.value;
}

Outcome takeFrom(Mailbox& mailbox) {
  try {
    return {Ending::Returned, mailbox.take()};
  } catch (const MailboxAbandoned&) {
    return {Ending::Abandoned};
  } catch (const frame::UserInterrupt&) {
    return {Ending::Interrupted};
  }
}

Outcome putInto(Mailbox& mailbox, int value) {
  try {
    mailbox.put(value);
    return {Ending::Returned};
  } catch (const frame::UserInterrupt&) {
    return {Ending::Interrupted};
  }
}

// What the mailbox holds, found without waiting: once it is abandoned, a
// take hands out a value still inside or fails at once. Ends its use.
std::optional<int> abandonAndTakeWhatIsLeft(Mailbox& mailbox) {
  mailbox.abandon();
  try {
    return mailbox.take();
  } catch (const MailboxAbandoned&) {
    return std::nullopt;
  }
}

// A waiting thread sleeps in a futex; when the wait was not reached the
// test goes on anyway, and its own operation then frees the thread.
bool sleepsInTheMailbox(const OperationThread& waiter) {
  return waitUntilSleepingIn(waiter.tid, {SYS_futex});
}

// Keeps the calling thread, and every thread it starts from now on, to one
// CPU, so that a woken thread at idle priority cannot run while this one
// has work to do. Fails fatally when the affinity cannot be set.
void runOnOneCpu() {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::size_t cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
}

// Until the interrupt action has marked the target. It does so before it
// takes the lock of the mailbox the target waits in, to wake it.
bool waitUntilTargetInterrupted() {
  const testsupport::Deadline deadline;
  while (!frame::targetInterrupted()) {
    if (deadline.passed()) {
      ADD_FAILURE() << "the target is not marked interrupted within " << hangGuard.count() << " s";
      return false;
    }
    ::sched_yield();
  }
  return true;
}

// A point where the move of one value stops until the test lets it go on.
// A take moves the value out of the slot while it holds the mailbox's lock,
// so the test can hold that lock for as long as it needs.
class HoldPoint {
 public:
  // The next move of the value stops here; moves before this do not.
  void arm() { armed.store(true); }
  void waitUntilReached() { reached.wait(); }
  void release() { released.count_down(); }

  void passIfArmed() {
    if (!armed.exchange(false)) return;
    reached.count_down();
    released.wait();
  }

 private:
  std::atomic<bool> armed{false};
  std::latch reached{1};
  std::latch released{1};
};

struct HeldValue {
  explicit HeldValue(int n, HoldPoint* point = nullptr) : number(n), holdPoint(point) {}
  HeldValue(HeldValue&& other) noexcept : number(other.number), holdPoint(other.holdPoint) {
    if (holdPoint != nullptr) holdPoint->passIfArmed();
  }

  int number;
  HoldPoint* holdPoint;
};

TEST(SingleSlotMailbox, PutIntoAnEmptyMailboxReturnsAtOnceAndTheNextTakeGetsTheValue) {
  Mailbox mailbox;
  mailbox.put(1);
  EXPECT_EQ(mailbox.take(), 1);
  mailbox.put(2);  // the take left it empty, so this put does not wait either
  EXPECT_EQ(abandonAndTakeWhatIsLeft(mailbox), 2);
}

TEST(SingleSlotMailbox, TakeWaitingOnAnEmptyMailboxIsHandedThePutValueDirectly) {
  Mailbox mailbox;
  Outcome taken;
  OperationThread taker([&] { taken = takeFrom(mailbox); });
  EXPECT_TRUE(sleepsInTheMailbox(taker));
  mailbox.put(7);
  // The value went to the waiting take, not into the slot: the slot is empty
  // as soon as the put returns, whether or not the taker has run since.
  EXPECT_EQ(abandonAndTakeWhatIsLeft(mailbox), std::nullopt);
  taker.join();
  EXPECT_EQ(taken, (Outcome{Ending::Returned, 7}));
}

TEST(SingleSlotMailbox, PutIntoAFullMailboxWaitsForATakeWhichGetsTheOlderValue) {
  Mailbox mailbox;
  mailbox.put(1);
  Outcome put;
  OperationThread putter([&] { put = putInto(mailbox, 2); });
  EXPECT_TRUE(sleepsInTheMailbox(putter));
  EXPECT_EQ(mailbox.take(), 1);
  putter.join();
  EXPECT_EQ(put, (Outcome{Ending::Returned}));
  EXPECT_EQ(abandonAndTakeWhatIsLeft(mailbox), 2);
}

TEST(SingleSlotMailbox, WaitingTakersAreServedInOrderOfArrival) {
  Mailbox mailbox;
  std::array<Outcome, 3> taken;
  std::vector<std::unique_ptr<OperationThread>> takers;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    takers.push_back(std::make_unique<OperationThread>([&, i] { taken[i] = takeFrom(mailbox); }));
    EXPECT_TRUE(sleepsInTheMailbox(*takers.back()));
  }
  for (int value : {10, 11, 12}) mailbox.put(value);
  for (auto& taker : takers) taker->join();
  EXPECT_EQ(taken[0], (Outcome{Ending::Returned, 10}));
  EXPECT_EQ(taken[1], (Outcome{Ending::Returned, 11}));
  EXPECT_EQ(taken[2], (Outcome{Ending::Returned, 12}));
  EXPECT_EQ(abandonAndTakeWhatIsLeft(mailbox), std::nullopt);
}

TEST(SingleSlotMailbox, WaitingPuttersAreServedInOrderOfArrival) {
  Mailbox mailbox;
  mailbox.put(0);
  std::vector<std::unique_ptr<OperationThread>> putters;
  for (int value : {1, 2}) {
    putters.push_back(std::make_unique<OperationThread>([&, value] { putInto(mailbox, value); }));
    EXPECT_TRUE(sleepsInTheMailbox(*putters.back()));
  }
  // Each take moves the oldest waiting value in, so none of them waits.
  EXPECT_EQ(mailbox.take(), 0);
  EXPECT_EQ(mailbox.take(), 1);
  for (auto& putter : putters) putter->join();
  EXPECT_EQ(abandonAndTakeWhatIsLeft(mailbox), 2);
}

TEST(SingleSlotMailbox, AbandonEndsATakeThatWaitsAndTheMailboxStaysEmpty) {
  Mailbox mailbox;
  Outcome taken;
  OperationThread taker([&] { taken = takeFrom(mailbox); });
  EXPECT_TRUE(sleepsInTheMailbox(taker));
  mailbox.abandon();
  taker.join();
  EXPECT_EQ(taken, (Outcome{Ending::Abandoned}));
  EXPECT_THROW(mailbox.take(), MailboxAbandoned);
}

TEST(SingleSlotMailbox, TakeFromAnEmptyAbandonedMailboxFailsAtOnceEveryTime) {
  Mailbox mailbox;
  mailbox.abandon();
  mailbox.abandon();  // changes nothing
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_THROW(mailbox.take(), MailboxAbandoned);
}

TEST(SingleSlotMailbox, FullAbandonedMailboxHandsOutItsValueOnceThenFails) {
  Mailbox mailbox;
  mailbox.put(4);
  mailbox.abandon();
  mailbox.abandon();  // changes nothing
  EXPECT_EQ(mailbox.take(), 4);
  EXPECT_THROW(mailbox.take(), MailboxAbandoned);
  EXPECT_THROW(mailbox.take(), MailboxAbandoned);
}

// The interrupt target is one per process, so each of these runs forked.
TEST(SingleSlotMailboxInterrupt, EndsAWaitAtOnceWithoutStoringOrTakingAnything) {
  const struct {
    const char* name;
    std::optional<int> before;  // the content when the wait begins
    std::function<Outcome(Mailbox&)> wait;
  } cases[] = {
      {"take from the empty slot", std::nullopt, [](Mailbox& m) { return takeFrom(m); }},
      {"put into the full slot", 1, [](Mailbox& m) { return putInto(m, 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runInForkedCase([&] {
      Mailbox mailbox;
      if (c.before) mailbox.put(*c.before);
      Outcome waited;
      OperationThread target([&] {
        frame::becomeInterruptTarget();
        waited = c.wait(mailbox);
      });
      EXPECT_TRUE(sleepsInTheMailbox(target));
      frame::interruptTarget();
      target.join();
      EXPECT_EQ(waited, (Outcome{Ending::Interrupted}));
      EXPECT_EQ(abandonAndTakeWhatIsLeft(mailbox), c.before);
    });
  }
}

TEST(SingleSlotMailboxInterrupt, InterruptThatCameWhileTheTargetWasBusyEndsItsNextTake) {
  runInForkedCase([] {
    Mailbox mailbox;
    std::latch becameTarget{1};
    std::latch interrupted{1};
    Outcome taken;
    OperationThread target([&] {
      frame::becomeInterruptTarget();
      becameTarget.count_down();
      interrupted.wait();
      taken = takeFrom(mailbox);
    });
    becameTarget.wait();
    frame::interruptTarget();
    interrupted.count_down();
    target.join();
    EXPECT_EQ(taken, (Outcome{Ending::Interrupted}));
  });
}

TEST(SingleSlotMailboxInterrupt, TakeServedJustBeforeTheInterruptStillEndsWithIt) {
  runInForkedCase([] {
    // The put must serve the take before the taker runs again. With both
    // threads on one CPU and the taker at idle priority, the woken taker
    // cannot run until this thread blocks in join().
    runOnOneCpu();
    if (testing::Test::HasFatalFailure()) return;

    // Another process on this CPU may still let the taker run first; then
    // nothing was shown, and the case tries again.
    for (int attempt = 0; attempt < 20; ++attempt) {
      Mailbox mailbox;
      Outcome taken;
      OperationThread target([&] {
        frame::becomeInterruptTarget();
        taken = takeFrom(mailbox);
      });
      EXPECT_TRUE(sleepsInTheMailbox(target));
      const sched_param idle{};
      if (::sched_setscheduler(target.tid, SCHED_IDLE, &idle) != 0) {
        mailbox.abandon();
        GTEST_SKIP() << "cannot lower the taker to idle priority";
      }
      const auto beforePut = readTaskActivity(target.tid);
      mailbox.put(8);
      frame::interruptTarget();
      const auto afterInterrupt = readTaskActivity(target.tid);
      const bool notRunSince =
          beforePut && afterInterrupt && afterInterrupt->timesScheduled == beforePut->timesScheduled;
      target.join();
      if (!notRunSince) continue;
      EXPECT_EQ(taken, (Outcome{Ending::Interrupted}));
      // The value was handed to the interrupted take, which dropped it.
      EXPECT_EQ(abandonAndTakeWhatIsLeft(mailbox), std::nullopt);
      return;
    }
    GTEST_SKIP() << "the taker always ran before the interrupt; nothing was shown";
  });
}

TEST(SingleSlotMailboxInterrupt, NoOperationAfterTheInterruptServesTheInterruptedWaiter) {
  const struct {
    const char* name;
    std::optional<int> before;              // the content when the wait begins
    std::function<Outcome(Mailbox&)> wait;  // the target's
    std::function<void(Mailbox&)> next;     // another thread's, right after the interrupt
    std::optional<int> left;                // the content after both
  } cases[] = {
      {"a put after an interrupted take stores its value", std::nullopt, [](Mailbox& m) { return takeFrom(m); },
       [](Mailbox& m) { m.put(9); }, 9},
      {"a take after an interrupted put gets the older value and leaves the slot empty", 1,
       [](Mailbox& m) { return putInto(m, 2); }, [](Mailbox& m) { EXPECT_EQ(m.take(), 1); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runInForkedCase([&] {
      // The order that matters: the other operation gets the lock while the
      // woken target has not run yet. One CPU and the target at idle
      // priority make that the likely order; the check below sees whether
      // it happened. The outcome must be the same in every order.
      runOnOneCpu();
      if (testing::Test::HasFatalFailure()) return;
      for (int attempt = 0; attempt < 20; ++attempt) {
        Mailbox mailbox;
        if (c.before) mailbox.put(*c.before);
        Outcome waited;
        OperationThread target([&] {
          frame::becomeInterruptTarget();
          waited = c.wait(mailbox);
        });
        EXPECT_TRUE(sleepsInTheMailbox(target));
        const sched_param idle{};
        const bool lowered = ::sched_setscheduler(target.tid, SCHED_IDLE, &idle) == 0;
        const auto beforeInterrupt = readTaskActivity(target.tid);
        frame::interruptTarget();
        c.next(mailbox);
        const auto afterNext = readTaskActivity(target.tid);
        const bool notRunSince =
            beforeInterrupt && afterNext && afterNext->timesScheduled == beforeInterrupt->timesScheduled;
        target.join();
        EXPECT_EQ(waited, (Outcome{Ending::Interrupted}));
        EXPECT_EQ(abandonAndTakeWhatIsLeft(mailbox), c.left);
        if (notRunSince || testing::Test::HasFailure()) return;
        if (!lowered) GTEST_SKIP() << "cannot lower the target to idle priority; the order was not shown";
      }
      GTEST_SKIP() << "the target always ran before the other operation; the order was not shown";
    });
  }
}

TEST(SingleSlotMailboxInterrupt, TakeHoldingTheLockWhenTheInterruptCameLeavesTheInterruptedPutOut) {
  runInForkedCase([] {
    SingleSlotMailbox<HeldValue> mailbox;
    HoldPoint holdPoint;
    mailbox.put(HeldValue(1, &holdPoint));
    holdPoint.arm();  // the next move of 1 is the take's, under the mailbox's lock
    Outcome put;
    OperationThread target([&] {
      frame::becomeInterruptTarget();
      try {
        mailbox.put(HeldValue(2));
        put = {Ending::Returned};
      } catch (const frame::UserInterrupt&) {
        put = {Ending::Interrupted};
      }
    });
    EXPECT_TRUE(sleepsInTheMailbox(target));
    std::optional<int> taken;
    OperationThread taker([&] { taken = mailbox.take().number; });
    holdPoint.waitUntilReached();
    // The interrupt marks the target, then waits for the lock the take holds
    // to wake it: when the take goes on, the target is still in the queue.
    OperationThread interrupter([] { frame::interruptTarget(); });
    EXPECT_TRUE(waitUntilTargetInterrupted());
    holdPoint.release();
    taker.join();
    interrupter.join();
    target.join();
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(put, (Outcome{Ending::Interrupted}));
    mailbox.abandon();
    EXPECT_THROW(mailbox.take(), MailboxAbandoned) << "the interrupted put's value was stored";
  });
}

}  // namespace
}  // namespace supervisor

// The single-slot mailbox: waiting, hand-over, order of service, abandon, and
// the interrupt of the thread that waits in it.
#include "supervisor/single_slot_mailbox.hpp"

#include <sched.h>
#include <sys/syscall.h>

#include <array>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "cli/interrupt.hpp"
#include "cli/io_error.hpp"
#include "forked_case.hpp"
#include "operation_thread.hpp"
#include "task_state.hpp"

namespace supervisor {
namespace {

using supervisor_test::OperationThread;
using supervisor_test::readTaskActivity;
using supervisor_test::runInForkedCase;
using supervisor_test::waitUntilSleepingIn;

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
  } catch (const cli::UserInterrupt&) {
    return {Ending::Interrupted};
  }
}

Outcome putInto(Mailbox& mailbox, int value) {
  try {
    mailbox.put(value);
    return {Ending::Returned};
  } catch (const cli::UserInterrupt&) {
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
        cli::becomeInterruptTarget();
        waited = c.wait(mailbox);
      });
      EXPECT_TRUE(sleepsInTheMailbox(target));
      cli::interruptTarget();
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
      cli::becomeInterruptTarget();
      becameTarget.count_down();
      interrupted.wait();
      taken = takeFrom(mailbox);
    });
    becameTarget.wait();
    cli::interruptTarget();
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
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::size_t cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);

    // Another process on this CPU may still let the taker run first; then
    // nothing was shown, and the case tries again.
    for (int attempt = 0; attempt < 20; ++attempt) {
      Mailbox mailbox;
      Outcome taken;
      OperationThread target([&] {
        cli::becomeInterruptTarget();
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
      cli::interruptTarget();
      const auto afterInterrupt = readTaskActivity(target.tid);
      const bool notRunSince = beforePut && afterInterrupt &&
                               afterInterrupt->timesScheduled == beforePut->timesScheduled;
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

}  // namespace
}  // namespace supervisor

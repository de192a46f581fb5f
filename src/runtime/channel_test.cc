// The unbounded channel and the one-shot reply.
#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/oneshot.h"
#include "runtime/test_support.h"

namespace kestrin::runtime {
namespace {

using namespace std::chrono_literals;
using testing::kPatience;

// The receiver is never told how many items to expect: its loop ends only when the sender count
// reaches zero and the queue is empty. A count that was never released would leave recv() blocked
// here.
TEST(Channel, DeliversEachSendersItemsInOrderAndEndsWhenAllSendersAreGone) {
  constexpr int kSenders = 4;
  constexpr int kEach = 500;
  auto [tx, rx] = channel<std::pair<int, int>>();
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    // The copy is made in the capture, on this thread, so each sender is counted before `tx` is
    // dropped below. Copying inside the thread body could come too late and let the channel close
    // early.
    senders.emplace_back([s, tx_copy = tx]() mutable {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(tx_copy.send({s, i}));
    });
  }
  { auto dropped = std::move(tx); }  // only the threads' copies keep the channel open now

  std::map<int, int> next;  // sender -> next expected sequence number
  int received = 0;
  while (auto item = rx.recv()) {
    auto [sender, seq] = *item;
    // A missing map entry starts at 0, the first number each thread sends. Only the order within
    // one sender is checked; how the senders interleave is left open.
    EXPECT_EQ(seq, next[sender]) << "sender " << sender;
    next[sender] = seq + 1;
    ++received;
  }
  for (auto& thread : senders) thread.join();
  EXPECT_EQ(received, kSenders * kEach) << "recv ended before the queue was drained";
  auto after = rx.try_recv();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), RecvError::kClosed);
}

// Closing does not discard items: recv() is ready when the queue has something or no sender is
// left, and it takes from the queue first. So 2 still arrives after the sender is gone, and only
// then nothing.
TEST(Channel, QueuedItemsOutliveTheLastSender) {
  auto [tx, rx] = channel<int>();
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  auto empty = rx.try_recv();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 1);
  { auto dropped = std::move(tx); }
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_FALSE(tx.send(3)) << "a moved-from sender sends nothing";
}

TEST(Channel, TryRecvAndRecvForTellEmptyTimedOutAndClosedApart) {
  auto [tx, rx] = channel<int>();
  auto empty = rx.try_recv();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), RecvError::kEmpty);
  auto timed_out = rx.recv_for(10ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), RecvError::kTimedOut);

  ASSERT_TRUE(tx.send(7));
  // The wait checks its condition before the deadline, so an item already queued is taken even
  // with a zero timeout.
  auto got = rx.recv_for(0ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 7);

  std::thread dropper([tx_owned = std::move(tx)]() mutable { auto gone = std::move(tx_owned); });
  auto closed = rx.recv_for(kPatience);  // ends when the other thread drops the last sender
  dropper.join();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), RecvError::kClosed);
}

// The sender count goes from 1 to 3 with the two copies, drops to 2 and returns to 3 in the copy
// assignment, and is 1 after the two drops.
TEST(Channel, EveryCopyOfTheSenderCounts) {
  auto [tx, rx] = channel<int>();
  auto copy = tx;               // copy construction
  Sender<int> assigned = copy;  // and a second copy, reassigned below
  assigned = tx;                // copy assignment releases one count and takes another
  { auto dropped = std::move(tx); }
  { auto dropped = std::move(copy); }
  auto open = rx.try_recv();
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), RecvError::kEmpty) << "one sender is still alive";
  ASSERT_TRUE(assigned.send(5));
  // The temporary takes the state first, which leaves `assigned` empty, so the release inside the
  // move assignment has nothing to count down.
  assigned = Sender<int>(std::move(assigned));  // self-move through a temporary keeps the count
  EXPECT_EQ(rx.recv(), 5);
  { auto dropped = std::move(assigned); }
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, DroppingTheReceiverFailsSendsAndDestroysQueuedItems) {
  auto [tx, rx] = channel<std::shared_ptr<int>>();
  auto owned = std::make_shared<int>(0);
  ASSERT_TRUE(tx.send(owned));
  ASSERT_TRUE(tx.send(owned));
  // One reference is held here and two by the queued copies, so the count shows when the channel
  // lets go of its items.
  EXPECT_EQ(owned.use_count(), 3);
  { auto dropped = std::move(rx); }
  EXPECT_EQ(owned.use_count(), 1);
  // send() takes its item by value; on refusal that parameter is destroyed with the call, which
  // brings the count back to 1.
  EXPECT_FALSE(tx.send(owned));
  EXPECT_EQ(owned.use_count(), 1) << "a refused item is not kept";
}

TEST(Channel, CarriesMoveOnlyItems) {
  auto [tx, rx] = channel<std::unique_ptr<int>>();
  ASSERT_TRUE(tx.send(std::make_unique<int>(9)));
  auto got = rx.recv();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 9);
}

// The first wait moves the value out and clears it while the sender stays marked as done, so the
// second wait finds no value and reports closed rather than timed out.
TEST(OneShot, DeliversTheValueFromAnotherThread) {
  auto [tx, rx] = oneshot<std::unique_ptr<int>>();
  std::thread answerer([tx = std::move(tx)]() mutable {
    EXPECT_TRUE(std::move(tx).send(std::make_unique<int>(3)));
  });
  auto got = rx.wait_for(kPatience);
  answerer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(**got, 3);
  auto again = rx.wait_for(0ms);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), OneShotError::kClosed) << "the answer is taken once";
}

// A timeout changes nothing in the shared state, so the same receiver can wait again. The first
// send() moves the state out of `tx`, which is why the second one fails.
TEST(OneShot, TimesOutWhileTheSenderIsAliveAndAnswersLater) {
  auto [tx, rx] = oneshot<int>();
  auto timed_out = rx.wait_for(10ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), OneShotError::kTimedOut);
  EXPECT_TRUE(std::move(tx).send(4));
  EXPECT_FALSE(std::move(tx).send(5)) << "a sender is used up by its first send";
  auto got = rx.wait_for(0ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 4);
}

// The maximum duration saturates to the end of time, so only the notification from the dropped
// sender can end this wait.
TEST(OneShot, SenderDroppedWithoutAnswerClosesTheWaitAtOnce) {
  auto [tx, rx] = oneshot<int>();
  std::thread dropper([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  auto closed = rx.wait_for(Clock::duration::max());
  dropper.join();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), OneShotError::kClosed);
}

TEST(OneShot, SendAfterTheReceiverIsGoneFailsAndDropsTheValue) {
  auto [tx, rx] = oneshot<std::shared_ptr<int>>();
  auto owned = std::make_shared<int>(0);
  { auto dropped = std::move(rx); }
  EXPECT_FALSE(std::move(tx).send(owned));
  EXPECT_EQ(owned.use_count(), 1);
}

// The untaken answer is swapped out of the shared state when the receiver goes, so it is freed
// although nobody read it.
TEST(OneShot, ReceiverDroppedAfterTheAnswerReleasesIt) {
  auto [tx, rx] = oneshot<std::shared_ptr<int>>();
  auto owned = std::make_shared<int>(0);
  ASSERT_TRUE(std::move(tx).send(owned));
  EXPECT_EQ(owned.use_count(), 2);
  { auto dropped = std::move(rx); }
  EXPECT_EQ(owned.use_count(), 1);
}

// Each thread has its own copy of `reply`, but all share one slot, and whoever empties it first
// delivers. Which thread wins is open, hence the range check on the value.
TEST(SharedReply, OnlyTheFirstOfSeveralAnswersIsDelivered) {
  auto [tx, rx] = oneshot<int>();
  SharedReply<int> reply(std::move(tx));
  std::atomic<int> delivered{0};
  std::vector<std::thread> answerers;
  for (int i = 1; i <= 4; ++i) {
    answerers.emplace_back([reply, i, &delivered] {
      if (reply.send(i)) ++delivered;
    });
  }
  // Joining first guarantees that the winning value is stored, so the zero timeout below is
  // enough.
  for (auto& thread : answerers) thread.join();
  EXPECT_EQ(delivered.load(), 1);
  auto got = rx.wait_for(0ms);
  ASSERT_TRUE(got);
  EXPECT_GE(*got, 1);
  EXPECT_LE(*got, 4);
  EXPECT_FALSE(reply.send(9));
}

// Both copies end with the inner block; the shared slot goes with the last one, and destroying the
// sender inside it closes the reply.
TEST(SharedReply, LastCopyGoneWithoutAnswerClosesTheReply) {
  auto [tx, rx] = oneshot<bool>();
  {
    SharedReply<bool> reply(std::move(tx));
    auto copy = reply;
    static_cast<void>(copy);
  }
  auto closed = rx.wait_for(kPatience);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), OneShotError::kClosed);
}

}  // namespace
}  // namespace kestrin::runtime

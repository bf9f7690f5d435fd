// Cancellation and deadlines: what ends a context, what it ends, and who is woken.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/context.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using clock = context::clock;

TEST(Context, CancellationReachesChildrenNeverParents) {
  // The tree is root over parent and sibling, then child under parent and grandchild under child.
  const context root = context::background();
  const context parent = root.withCancel();
  const context child = parent.withTimeout(1h);
  const context grandchild = child.withCancel();
  const context sibling = root.withCancel();
  EXPECT_FALSE(root.err());

  // The lowest context is cancelled first, while those above it are still live; after
  // parent.cancel() a leak upwards could no longer be seen.
  grandchild.cancel();
  EXPECT_EQ(grandchild.err(), errCanceled);
  EXPECT_FALSE(child.err());
  EXPECT_FALSE(parent.err());

  parent.cancel();
  for (const context* c : {&parent, &child, &grandchild}) EXPECT_EQ(c->err(), errCanceled);
  EXPECT_FALSE(root.err());
  EXPECT_FALSE(sibling.err());
  // A newly fetched background context would show a cancel that had leaked into state shared by
  // all of them.
  EXPECT_FALSE(context::background().err());
}

TEST(Context, ChildDeadlineIsNeverLaterThanItsParents) {
  // One reading of the clock serves the whole test, so deadlines can be compared for equality.
  const auto now = clock::now();
  const context parent = context::background().withDeadline(now + 1h);
  EXPECT_EQ(parent.deadline(), now + 1h);
  EXPECT_EQ(parent.withDeadline(now + 2h).deadline(), now + 1h) << "a later child keeps the parent's";
  EXPECT_EQ(parent.withDeadline(now + 1min).deadline(), now + 1min);
  EXPECT_EQ(parent.withCancel().deadline(), now + 1h);
  EXPECT_FALSE(context::background().deadline());

  // A parent past its deadline ends every child, a later deadline of the child too.
  const context ended = context::background().withDeadline(now - 1s);
  // The deadline is already a second old, so the test sees it expire without sleeping.
  EXPECT_EQ(ended.err(), errDeadline);
  EXPECT_EQ(ended.withDeadline(now + 1h).err(), errDeadline);
  EXPECT_EQ(ended.withCancel().err(), errDeadline);
  // Cancellation says so even past a deadline.
  const context both = ended.withCancel();
  both.cancel();
  EXPECT_EQ(both.err(), errCanceled);
}

TEST(Context, CancelWakesRegistrationsOfItselfAndItsChildrenOnce) {
  const context parent = context::background().withCancel();
  const context child = parent.withTimeout(1h).withCancel();
  std::atomic<int> onParent{0}, onChild{0}, ended{0};
  {
    // This registration ends at the closing brace, before any cancel, so its counter has to stay
    // at zero.
    auto gone = child.onCancel([&] { ++ended; });
  }
  auto a = parent.onCancel([&] { ++onParent; });
  auto b = child.onCancel([&] { ++onChild; });

  const context grandchild = child.withCancel();
  grandchild.cancel();  // a child's cancel wakes nobody above it
  EXPECT_EQ(onParent + onChild, 0);

  // The cancel comes from another thread, hence the atomic counters; after the join both wakes
  // must have run.
  std::thread([&] { parent.cancel(); }).join();
  EXPECT_EQ(onParent, 1);
  EXPECT_EQ(onChild, 1);
  // Repeats the cancel at both levels, since the child could be woken again through its parent or
  // by its own cancel.
  parent.cancel();
  child.cancel();
  EXPECT_EQ(onParent, 1);
  EXPECT_EQ(onChild, 1) << "woken once";
  EXPECT_EQ(ended, 0) << "an ended registration is not woken";

  // Registered after the cancel: woken at once.
  int late = 0;
  // A plain int is enough, because the wake is expected inside onCancel itself, on this thread.
  auto c = grandchild.onCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
  // A deadline is no cancel.
  int timed = 0;
  auto d = context::background().withDeadline(clock::now() - 1s).onCancel([&] { ++timed; });
  EXPECT_EQ(timed, 0);
}

TEST(Context, EndingARegistrationWaitsForItsWake) {
  const context ctx = context::background().withCancel();
  std::atomic<bool> started{false}, finished{false};
  // Held by pointer so that reset() can end the registration at a chosen moment.
  auto r = std::make_unique<context::registration>(ctx.onCancel([&] {
    started = true;
    // Keeps the wake running long enough for reset() to fall inside it; a reset() that did not
    // wait would find finished still false.
    std::this_thread::sleep_for(200ms);
    finished = true;
  }));
  std::thread canceller([&] { ctx.cancel(); });
  while (!started) std::this_thread::yield();
  r.reset();
  EXPECT_TRUE(finished) << "the registration ended while its wake ran";
  canceller.join();
}

}  // namespace
}  // namespace orvane

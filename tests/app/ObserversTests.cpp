/*
 * Checks that resetting a Subscription stops only its own callback, that a Subscription may end
 * after the Observers it came from, and that a callback may reset another subscription in the
 * middle of notify.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/Observers.hpp"

using korvel::app::Observers;
using korvel::app::Subscription;

TEST(Observers, SubscriptionEndsTheLinkAndMayOutliveTheModel) {
  int calls = 0;
  auto observers = std::make_unique<Observers>();
  std::optional<Subscription> first = observers->subscribe([&] { ++calls; });
  Subscription second = observers->subscribe([&] { calls += 10; });
  observers->notify();
  // Both callbacks ran once: 1 from the first plus 10 from the second.
  EXPECT_EQ(calls, 11);
  first.reset();
  observers->notify();
  EXPECT_EQ(calls, 21);
  observers.reset(); // the model goes first; the subscription's end is harmless
  second.reset();
}

TEST(Observers, ASubscriberThatUnsubscribesAnotherDuringNotifyIsSafe) {
  Observers observers;
  int laterCalls = 0;
  Subscription later;
  Subscription first = observers.subscribe([&] { later.reset(); });
  later = observers.subscribe([&] { ++laterCalls; });
  observers.notify();
  // Still 0: the earlier callback reset `later` during this same notify, so it was not called.
  EXPECT_EQ(laterCalls, 0);
}

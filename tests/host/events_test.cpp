// The event hub of serve: a listener starts with the counts, is told each
// change in order, and gets only the latest counts of a burst.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "web/events.h"

namespace {

using std::chrono::milliseconds;

TEST(EventHub, CountsComeFirstThenChangesThenOnlyTheLatestCounts) {
  EventHub hub;
  hub.SetCounts(R"({"counts":{"all":1}})");
  const auto listener = hub.Listen();
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->Next(milliseconds(0)),
            EventHub::Format("counts", R"({"counts":{"all":1}})"));
  hub.SetCounts(R"({"counts":{"all":2}})");
  hub.Send("link", R"({"id":2})");
  hub.SetCounts(R"({"counts":{"all":3}})");
  // Far longer than the counts' interval, so that they are due.
  const milliseconds wait(10000);
  EXPECT_EQ(listener->Next(wait), EventHub::Format("link", R"({"id":2})"));
  EXPECT_EQ(listener->Next(wait),
            EventHub::Format("counts", R"({"counts":{"all":3}})"));
  EXPECT_EQ(listener->Next(milliseconds(0)), "");
  // The same counts again are no change.
  hub.SetCounts(R"({"counts":{"all":3}})");
  EXPECT_EQ(listener->Next(milliseconds(EventHub::kCountsEvery * 3)), "");
  hub.Close();
  EXPECT_EQ(listener->Next(wait), std::nullopt);
  EXPECT_EQ(hub.Listen(), nullptr);
}

TEST(EventHub, ASlotIsFreedWhenItsListenerLeaves) {
  EventHub hub;
  std::vector<std::shared_ptr<EventHub::Listener>> listeners;
  for (size_t i = 0; i < EventHub::kMaxListeners; ++i)
    listeners.push_back(hub.Listen());
  EXPECT_EQ(hub.Listen(), nullptr);
  hub.Leave(listeners.back());
  EXPECT_NE(hub.Listen(), nullptr);
}

} // namespace

// An action taken on a link of serve's queue: refused as its state says,
// or the link changed in the store, in the answer and in the events alike.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"
#include "web/queue.h"

namespace {

using nlohmann::json;

// The data of the "link" events that the listener has been told.
std::vector<json> LinkEvents(EventHub::Listener &listener) {
  std::vector<json> links;
  const std::string prefix = "event: link\ndata: ";
  for (;;) {
    const std::optional<std::string> event =
        listener.Next(std::chrono::milliseconds(0));
    if (!event || event->empty())
      return links;
    if (event->rfind(prefix, 0) == 0)
      links.push_back(json::parse(event->substr(prefix.size())));
  }
}

TEST(QueueActions, TakenAsTheStateAllowsAndToldEverywhere) {
  // No plug-in is loaded: no retry, and the runners are never started.
  struct Case {
    LinkState from;
    LinkAction action;
    std::optional<LinkState> to; // nothing: refused
    json actions;                // the link's, after the change
  };
  const Case cases[] = {
      {LinkState::kQueued,
       LinkAction::kPause,
       LinkState::kPaused,
       {"resume", "remove"}},
      {LinkState::kQueued, LinkAction::kResume, std::nullopt, {}},
      {LinkState::kQueued, LinkAction::kRetry, std::nullopt, {}},
      {LinkState::kPaused,
       LinkAction::kResume,
       LinkState::kQueued,
       {"pause", "remove"}},
      {LinkState::kPaused, LinkAction::kPause, std::nullopt, {}},
      {LinkState::kPaused, LinkAction::kRetry, std::nullopt, {}},
      {LinkState::kDone, LinkAction::kRetry, std::nullopt, {}},
      {LinkState::kDone, LinkAction::kPause, std::nullopt, {}},
      {LinkState::kFailed, LinkAction::kRetry, std::nullopt, {}},
      {LinkState::kFailed, LinkAction::kResume, std::nullopt, {}},
  };
  TempDir dir;
  const HostSettings host{};
  const PluginRegistry registry(std::vector<std::filesystem::path>(),
                                dir.path(), host);
  RunSettings run;
  run.outputDir = dir.path();
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(ActionName(c.action)) + " from " +
                 std::string(StateName(c.from)));
    QueueStore store(":memory:");
    std::vector<StoredLink> kept(1);
    kept[0].url = "http://kalvora.com/file/sample.bin";
    store.Add(kept);
    kept[0].state = c.from;
    kept[0].error = "the server went away";
    store.Update(kept[0]);
    EventHub events;
    Queue queue(store, registry, run, 1, events);
    const auto listener = events.Listen();
    ASSERT_TRUE(listener);
    LinkEvents(*listener);

    json link;
    const Queue::Change change = queue.Take(kept[0].id, c.action, link);
    const StoredLink after = store.All().at(0);
    const std::vector<json> told = LinkEvents(*listener);
    if (!c.to) {
      EXPECT_EQ(change, Queue::Change::kRefused);
      EXPECT_EQ(after.state, c.from);
      EXPECT_EQ(after.error, kept[0].error);
      EXPECT_TRUE(told.empty());
      continue;
    }
    ASSERT_EQ(change, Queue::Change::kDone);
    EXPECT_EQ(after.state, *c.to);
    EXPECT_EQ(link["state"], StateName(*c.to));
    EXPECT_EQ(link["actions"], c.actions);
    // Queued again, a link has no error; paused, it keeps the one it had.
    EXPECT_EQ(after.error, *c.to == LinkState::kQueued ? "" : kept[0].error);
    EXPECT_EQ(link["error"], after.error);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], link);
    EXPECT_EQ(queue.Get(kept[0].id), link);
    EXPECT_EQ(queue.List({})["counts"][std::string(StateName(*c.to))], 1);
  }
}

TEST(QueueActions, AnUnknownLinkIsNoneToChange) {
  TempDir dir;
  const HostSettings host{};
  const PluginRegistry registry(std::vector<std::filesystem::path>(),
                                dir.path(), host);
  QueueStore store(":memory:");
  EventHub events;
  Queue queue(store, registry, RunSettings{}, 1, events);
  json link;
  for (int i = 0; i < kLinkActions; ++i) {
    EXPECT_EQ(queue.Take(1, static_cast<LinkAction>(i), link),
              Queue::Change::kUnknown);
  }
  EXPECT_TRUE(link.is_null());
}

} // namespace

// plghost serve's queue on disk: what is written is read back by the next
// process, and a restart takes up what was under way.
#include <gtest/gtest.h>

#include "temp_dir.h"
#include "web/queue_store.h"

namespace {

StoredLink Link(const std::string &url, LinkState state) {
  StoredLink link;
  link.url = url;
  link.state = state;
  link.added = 1765700000;
  return link;
}

TEST(QueueStore, KeepsLinksAcrossReopeningAndRequeuesWhatWasUnderWay) {
  TempDir dir;
  const std::string path = dir / "queue.sqlite3";
  std::vector<StoredLink> added;
  {
    QueueStore store(path);
    for (int i = 0; i < kLinkStates; ++i) {
      const auto state = static_cast<LinkState>(i);
      added.push_back(Link(
          "http://durmelle.com/file/" + std::string(StateName(state)), state));
    }
    store.Add(added);
    EXPECT_LT(added[0].id, added[1].id);
    StoredLink &downloading = added[3];
    downloading.plugin = "DurmelleLink";
    downloading.file = "a \"name\".bin";
    downloading.size = 5000000000;
    downloading.received = 4000000000;
    store.Update(downloading);
    added[6].error = "file not found";
    store.Update(added[6]);
    store.Remove(added[0].id);
  }
  QueueStore store(path);
  store.Requeue();
  const std::vector<StoredLink> links = store.All();
  // What each state becomes after a restart.
  const std::vector<std::string> after = {"queued", "queued", "queued",
                                          "paused", "done",   "failed"};
  ASSERT_EQ(added[1].url, "http://durmelle.com/file/resolving");
  ASSERT_EQ(links.size(), after.size());
  for (size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(links[i].url);
    EXPECT_EQ(links[i].id, added[i + 1].id);
    EXPECT_EQ(links[i].url, added[i + 1].url);
    EXPECT_EQ(StateName(links[i].state), after[i]);
    EXPECT_EQ(links[i].added, 1765700000);
  }
  EXPECT_EQ(links[2].plugin, "DurmelleLink");
  EXPECT_EQ(links[2].file, "a \"name\".bin");
  EXPECT_EQ(links[2].size, 5000000000);
  EXPECT_EQ(links[2].received, 4000000000);
  EXPECT_EQ(links[0].size, -1);
  EXPECT_EQ(links[5].error, "file not found");

  // Ids are never reused, and new links go to the end.
  std::vector<StoredLink> more = {
      Link("http://kalvora.com/file/x", LinkState::kQueued)};
  store.Add(more);
  EXPECT_GT(more[0].id, added.back().id);
  EXPECT_EQ(store.All().back().url, "http://kalvora.com/file/x");
}

TEST(QueueStore, AFolderThatCannotHoldItIsAnError) {
  TempDir dir;
  EXPECT_THROW(QueueStore(dir / "missing/queue.sqlite3"), std::runtime_error);
}

} // namespace

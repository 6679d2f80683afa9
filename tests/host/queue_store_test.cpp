// plghost serve's queue on disk: what is written is read back by the next
// process, and a restart takes up what was under way.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "web/queue_store.h"

namespace {

// The fixed time can be compared after reopening. The size keeps its default, read back below as
// -1.
StoredLink Link(const std::string &url, LinkState state) {
  StoredLink link;
  link.url = url;
  link.state = state;
  link.added = 1765700000;
  return link;
}

// One link for each state, placed at the index of the state's value. The first is removed again,
// so what is read back as links[i] was added[i + 1].
TEST(QueueStore, KeepsLinksAcrossReopeningAndRequeuesWhatWasUnderWay) {
  TempDir dir;
  const std::string path = dir / "queue.sqlite3";
  // Outlives the first store, because the ids Add fills in are compared with what the second one
  // reads.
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
    // The reference holds as long as added does not grow, so all links are added before it is
    // taken.
    StoredLink &downloading = added[3];
    downloading.plugin = "DurmelleLink";
    // The quotes must come back unchanged, and both sizes below are beyond a signed 32-bit
    // integer.
    downloading.file = "a \"name\".bin";
    downloading.size = 5000000000;
    downloading.received = 4000000000;
    store.Update(downloading);
    added[6].error = "file not found";
    store.Update(added[6]);
    store.Remove(added[0].id);
  }
  QueueStore store(path);
  // Resolving and downloading links go back to queued; paused, done and failed ones stay as they
  // are.
  store.Requeue(false);
  const std::vector<StoredLink> links = store.All();
  // What each state becomes after a restart.
  const std::vector<std::string> after = {"queued", "queued", "queued",
                                          "paused", "done",   "failed"};
  // Guards the fixed indexes 3 and 6 used above: they hold as long as the states keep their order.
  ASSERT_EQ(added[1].url, "http://durmelle.com/file/resolving");
  // Fatal on a mismatch, since the loop indexes both after and added by the position in links.
  ASSERT_EQ(links.size(), after.size());
  for (size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(links[i].url);
    EXPECT_EQ(links[i].id, added[i + 1].id);
    EXPECT_EQ(links[i].url, added[i + 1].url);
    EXPECT_EQ(StateName(links[i].state), after[i]);
    EXPECT_EQ(links[i].added, 1765700000);
  }
  // This is added[3], the downloading link: requeueing changed its state but kept its plugin, file
  // and byte counts.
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

// A link an aria2 daemon downloads stays with it over a restart, to be
// followed there again; without the daemons it is run anew.
TEST(QueueStore, KeepsTheDaemonsDownloadsWhenAskedAndUpgradesOlderStores) {
  TempDir dir;
  const std::string path = dir / "queue.sqlite3";
  {
    // A store of the plghost before the daemons.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The table has no columns for daemon, GID or where. Opening it has to add them and keep the
    // row, whose GID then reads as empty.
    ASSERT_EQ(sqlite3_exec(
                  db,
                  "CREATE TABLE links (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "url TEXT NOT NULL, plugin TEXT NOT NULL DEFAULT '', "
                  "state TEXT NOT NULL, file TEXT NOT NULL DEFAULT '', "
                  "size INTEGER, received INTEGER NOT NULL DEFAULT 0, "
                  "error TEXT NOT NULL DEFAULT '', added INTEGER NOT NULL, "
                  "position INTEGER NOT NULL);"
                  "INSERT INTO links (url, state, added, position) VALUES "
                  "('http://durmelle.com/file/old', 'done', 1, 1)",
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  {
    QueueStore store(path);
    std::vector<StoredLink> links = store.All();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].gid, "");
    // The old row stays first, so added[n] is read back as links[n + 1].
    std::vector<StoredLink> added = {
        Link("http://durmelle.com/file/a", LinkState::kDownloading),
        Link("http://durmelle.com/file/b", LinkState::kDownloading),
        // Ended during its addUri: its GID was placed, maybe taken.
        Link("http://durmelle.com/file/c", LinkState::kResolving),
        Link("http://durmelle.com/file/d", LinkState::kResolving)};
    added[2].daemon = "http://127.0.0.1:6802/jsonrpc";
    added[2].gid = "00000000000000c3";
    added[0].daemon = "http://127.0.0.1:6800/jsonrpc";
    added[0].gid = "2089b05ecca3d829";
    added[0].where = "/srv/downloads/a";
    store.Add(added);
    // Set after Add and written by Update, while the others had theirs before Add: both ways of
    // writing must keep the daemon and GID.
    added[1].gid = "00000000000000b2";
    added[1].daemon = "http://127.0.0.1:6801/jsonrpc";
    store.Update(added[1]);
  }
  {
    QueueStore store(path);
    store.Requeue(true);
    const std::vector<StoredLink> links = store.All();
    ASSERT_EQ(links.size(), 5u);
    // Was resolving, but with a GID: the daemon may have the download, so it is followed there.
    // The next link was resolving without one and is queued.
    EXPECT_EQ(links[3].state, LinkState::kDownloading);
    EXPECT_EQ(links[3].gid, "00000000000000c3");
    EXPECT_EQ(links[4].state, LinkState::kQueued);
    EXPECT_EQ(links[1].state, LinkState::kDownloading);
    EXPECT_EQ(links[1].daemon, "http://127.0.0.1:6800/jsonrpc");
    EXPECT_EQ(links[1].gid, "2089b05ecca3d829");
    EXPECT_EQ(links[1].where, "/srv/downloads/a");
    EXPECT_EQ(links[2].state, LinkState::kDownloading);
    EXPECT_EQ(links[2].gid, "00000000000000b2");
    EXPECT_EQ(links[2].daemon, "http://127.0.0.1:6801/jsonrpc");
  }
  QueueStore store(path);
  // The same store opened once more, now without daemons: the link loses GID, daemon and where
  // together, as the path means nothing away from that daemon. The done link is untouched by
  // either call.
  store.Requeue(false);
  const std::vector<StoredLink> links = store.All();
  EXPECT_EQ(links[1].state, LinkState::kQueued);
  EXPECT_EQ(links[1].gid, "");
  EXPECT_EQ(links[1].daemon, "");
  EXPECT_EQ(links[1].where, "");
  EXPECT_EQ(links[0].state, LinkState::kDone);
}

TEST(QueueStore, AFolderThatCannotHoldItIsAnError) {
  TempDir dir;
  // SQLite creates a database file but not the folder it is to lie in, so opening fails and the
  // constructor has to throw.
  EXPECT_THROW(QueueStore(dir / "missing/queue.sqlite3"), std::runtime_error);
}

} // namespace

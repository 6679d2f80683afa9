// serve's queue over a stand-in aria2 daemon: what each answer of the
// daemon makes of a link it has, the link followed there after a restart,
// and a paused link removed there.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"
#include "web/queue.h"

namespace {

using nlohmann::json;

// Both the pool's one daemon and the default link of Handed use this address. A link is matched to
// its daemon by it, so a link stored under another address counts as lost.
constexpr const char *kRpc = "http://127.0.0.1:6801/jsonrpc";

// One daemon: tellStatus answered from a table by GID (a GID not in it is
// not found), nothing at all while down; the GIDs it was told to remove.
struct Daemon {
  bool down = false;
  std::map<std::string, json> status;
  std::vector<std::string> removed;
};

// Holds no state of its own: the pool owns the callers it gets from the factory, while a test
// changes the Daemon behind them at any time.
class Caller : public Aria2Caller {
public:
  explicit Caller(Daemon &d) : d_(d) {}
  std::optional<json> Call(const std::string &method, const json &params,
                           std::string &error) override {
    // Checked before the method, so a forceRemove sent while the daemon is down fails and leaves
    // no trace in removed.
    if (d_.down) {
      error = "cannot reach it";
      return std::nullopt;
    }
    if (method == "aria2.forceRemove") {
      d_.removed.push_back(params[0]);
      return params[0];
    }
    if (method != "system.multicall")
      return "OK";
    // Answers go back in the order of the calls, one for each. As in XML-RPC's multicall, a result
    // is wrapped in an array of one element and a fault is a bare object; that difference is how
    // the two are told apart.
    json answers = json::array();
    for (const json &call : params[0]) {
      // Answered before the lookup below, which reads a GID that this call does not carry.
      if (call["methodName"] == "aria2.getVersion") {
        answers.push_back(json::array({json::object()}));
        continue;
      }
      // The first parameter is read as the GID, so nothing may stand ahead of it in the call.
      const auto it = d_.status.find(call["params"][0].get<std::string>());
      if (it == d_.status.end())
        answers.push_back({{"code", 1}, {"message", "GID x is not found"}});
      else
        answers.push_back(json::array({it->second}));
    }
    return answers;
  }

private:
  Daemon &d_;
};

// Member order matters: registry is built from dir and host, and the pool's lambdas read daemon
// and now, so the pool comes last and is destroyed first. A Queue from Open holds on to these
// members and must go before the fixture, as it does when declared after it.
struct Fixture {
  TempDir dir;
  HostSettings host{};
  PluginRegistry registry{std::vector<std::filesystem::path>(), dir.path(),
                          host};
  QueueStore store{":memory:"};
  EventHub events;
  Daemon daemon;
  // The pool's clock, read through a lambda: time passes when a test adds to it, so the bound is
  // reached without sleeping.
  Aria2Pool::Clock::time_point now{};
  // The daemon takes 5 downloads, and 30 is the seconds of silence after which its links are given
  // up.
  Aria2Pool pool{
      {{kRpc, "", 5}},
      30,
      [this](const Aria2Daemon &) { return std::make_unique<Caller>(daemon); },
      [this] { return now; }};

  // A link the daemon had when serve was last left, under gid.
  int64_t Handed(const std::string &gid, const std::string &at = kRpc) {
    std::vector<StoredLink> links(1);
    links[0].url = "http://kalvora.com/file/sample.bin";
    links[0].state = LinkState::kDownloading;
    links[0].daemon = at;
    links[0].gid = gid;
    links[0].file = "sample.bin";
    // Add writes the new id into the vector's element, which is why the id can be returned from
    // there.
    store.Add(links);
    return links[0].id;
  }
  // Links must be in the store before this call, as the new Queue takes up what it finds there.
  std::unique_ptr<Queue> Open() {
    RunSettings run;
    run.outputDir = dir.path();
    run.aria2Pool = &pool;
    return std::make_unique<Queue>(store, registry, run, 1, events);
  }
};

// Numbers are strings here, as aria2 sends them. The path ends in sample.1.bin while the stored
// link says sample.bin, so a test can tell whose name was taken.
json Told(const std::string &status, int code = 0,
          const std::string &words = "") {
  return {{"status", status},
          {"totalLength", "1000"},
          {"completedLength", status == "complete" ? "1000" : "400"},
          {"downloadSpeed", "250"},
          {"errorCode", std::to_string(code)},
          {"errorMessage", words},
          {"files", {{{"path", "/srv/aria2/sample.1.bin"}}}}};
}

TEST(QueueDaemons, WhatEachAnswerMakesOfTheLink) {
  const std::string again = "; resolving the link again";
  // Two kinds of failure are kept apart. Where a fresh address may help (GID unknown, error 22),
  // the link is queued with a message and no error; for error 3 it fails with an error and no
  // message.
  const struct {
    const char *name;
    std::optional<json> status; // nothing: the GID is not found
    LinkState state;
    std::string error, message;
  } cases[] = {
      {"under way", Told("active"), LinkState::kDownloading, "", ""},
      {"complete", Told("complete"), LinkState::kDone, "", ""},
      {"not found", std::nullopt, LinkState::kQueued, "",
       "aria2 no longer knows the download g1" + again},
      {"expired", Told("error", 22, "status=403"), LinkState::kQueued, "",
       "aria2: status=403 (aria2 error 22: bad or unexpected HTTP response; "
       "GID g1)" +
           again},
      {"dead link", Told("error", 3, "Resource not found"), LinkState::kFailed,
       "aria2: Resource not found (aria2 error 3: resource not found; GID "
       "g1)",
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each row, since all use GID g1 and look at the load count.
    Fixture f;
    const int64_t id = f.Handed("g1");
    if (c.status)
      f.daemon.status["g1"] = *c.status;
    const auto queue = f.Open();
    f.pool.Follow(0);
    const json link = *queue->Get(id);
    // The store is read as well as the live queue, so a change that reaches one and not the other
    // is caught.
    const StoredLink stored = f.store.All().at(0);
    EXPECT_EQ(stored.state, c.state);
    EXPECT_EQ(link["state"], StateName(c.state));
    EXPECT_EQ(link["error"], c.error);
    // An empty message in the table stands for JSON null, not for an empty string.
    EXPECT_EQ(link["message"], c.message.empty() ? json() : json(c.message));
    if (c.state == LinkState::kQueued) {
      // Off the daemon: to be resolved and handed over anew.
      EXPECT_TRUE(link["daemon"].is_null());
      EXPECT_TRUE(link["gid"].is_null());
      EXPECT_EQ(stored.gid, "");
      EXPECT_EQ(f.pool.Loads()[0].active, 0);
    } else {
      // A failed link comes here too: it keeps its daemon, GID and file name, unlike one queued
      // again.
      EXPECT_EQ(link["daemon"], kRpc);
      EXPECT_EQ(link["gid"], "g1");
      // aria2 took the next free name: the link names the file it wrote.
      EXPECT_EQ(link["where"], "/srv/aria2/sample.1.bin");
      EXPECT_EQ(stored.where, "/srv/aria2/sample.1.bin");
      EXPECT_EQ(link["file"], "sample.1.bin");
    }
    // The daemon's strings "400", "1000" and "250" have become numbers, and the download taken up
    // after the restart fills one of the daemon's places.
    if (c.state == LinkState::kDownloading) {
      EXPECT_EQ(link["received"], 400);
      EXPECT_EQ(link["total"], 1000);
      EXPECT_EQ(link["speed"], 250);
      EXPECT_EQ(f.pool.Loads()[0].active, 1);
    }
    if (c.state == LinkState::kDone) {
      EXPECT_EQ(link["received"], 1000);
      // The file is on the daemon's disk: none of serve's to remove.
      EXPECT_EQ(link["actions"], json::array({"remove"}));
    }
  }
}

TEST(QueueDaemons, ASilentDaemonsLinkIsResolvedAgainPastTheBound) {
  Fixture f;
  const int64_t id = f.Handed("g1");
  f.daemon.status["g1"] = Told("active");
  const auto queue = f.Open();
  f.pool.Follow(0);
  f.daemon.down = true;
  // At 29 seconds of silence the link still counts as downloading, though the daemon is already
  // shown as not answering.
  f.now += std::chrono::seconds(29);
  f.pool.Follow(0);
  EXPECT_EQ(queue->Get(id).value()["state"], "downloading");
  EXPECT_EQ(
      queue->List({})["daemons"],
      (json{
          {{"rpc", kRpc}, {"active", 1}, {"limit", 5}, {"answering", false}}}));
  // Now exactly 30 seconds: the bound itself is enough, it need not be passed.
  f.now += std::chrono::seconds(1);
  f.pool.Follow(0);
  const json link = *queue->Get(id);
  EXPECT_EQ(link["state"], "queued");
  EXPECT_EQ(link["message"], std::string("aria2 at ") + kRpc +
                                 " stopped answering; resolving the link "
                                 "again");
  // Back again, it removes what it had of the link.
  f.daemon.down = false;
  // The removal could not be delivered while the daemon was down, so it has to be kept until a
  // Follow reaches the daemon.
  f.pool.Follow(0);
  EXPECT_EQ(f.daemon.removed, (std::vector<std::string>{"g1"}));
}

TEST(QueueDaemons, PausedOrOfADaemonNoLongerGivenLetsGoOfIt) {
  Fixture f;
  const int64_t paused = f.Handed("g1");
  const int64_t elsewhere = f.Handed("g2", "http://127.0.0.1:6999/jsonrpc");
  f.daemon.status["g1"] = Told("active");
  const auto queue = f.Open();
  // Already so before any Follow: opening the queue is enough to let go of a link whose daemon is
  // not in the pool.
  EXPECT_EQ(queue->Get(elsewhere).value()["state"], "queued");
  EXPECT_EQ(queue->Get(elsewhere).value()["message"],
            "aria2 at http://127.0.0.1:6999/jsonrpc is none of serve's "
            "daemons now; resolving the link again");

  json link;
  ASSERT_EQ(queue->Take(paused, LinkAction::kPause, link),
            Queue::Change::kDone);
  EXPECT_EQ(link["state"], "paused");
  EXPECT_TRUE(link["gid"].is_null());
  f.pool.Follow(0);
  // g1 alone: g2 was another daemon's download, and this one must not be told to remove it.
  EXPECT_EQ(f.daemon.removed, (std::vector<std::string>{"g1"}));
  EXPECT_EQ(f.pool.Loads()[0].active, 0);
}

} // namespace

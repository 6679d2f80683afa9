// serve's pool of aria2 daemons against stand-ins: which daemon takes a
// link, what each answer means for its link, and a daemon that stops
// answering.
#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "run/aria2_pool.h"

namespace {

using Kind = Aria2Seen::Kind;

Aria2GidStatus Told(const std::string &status, int code = 0,
                    const std::string &words = "") {
  Aria2GidStatus a;
  a.status = Aria2Status{};
  a.status->status = status;
  a.status->errorCode = code;
  a.status->errorMessage = words;
  a.status->completed = 7;
  a.status->total = 10;
  a.status->path = "/srv/a.bin";
  return a;
}

Aria2GidStatus Fault(const std::string &words, bool unknown) {
  Aria2GidStatus a;
  a.fault = words;
  a.unknown = unknown;
  return a;
}

TEST(ClassifyAria2Status, WhatEachAnswerMeansForTheLink) {
  const std::string refused = "The response status is not successful. ";
  const struct {
    const char *name;
    Aria2GidStatus answer;
    Kind kind;
  } cases[] = {
      {"active", Told("active"), Kind::kProgress},
      {"waiting", Told("waiting"), Kind::kProgress},
      {"paused", Told("paused"), Kind::kProgress},
      {"complete", Told("complete"), Kind::kComplete},
      {"removed there", Told("removed"), Kind::kFailed},
      {"403", Told("error", 22, refused + "status=403"), Kind::kExpired},
      {"410", Told("error", 22, refused + "status=410"), Kind::kExpired},
      {"401", Told("error", 24, "Authorization failed. status=401"),
       Kind::kExpired},
      {"500", Told("error", 22, refused + "status=500"), Kind::kFailed},
      {"4031 is no 403", Told("error", 22, refused + "status=4031"),
       Kind::kFailed},
      {"403 of another error", Told("error", 6, "403 seen"), Kind::kFailed},
      {"404", Told("error", 3, "Resource not found"), Kind::kFailed},
      {"unknown GID", Fault("GID a1 is not found", true), Kind::kGone},
      {"other fault", Fault("busy", false), Kind::kFailed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Aria2Seen seen = ClassifyAria2Status("a1", c.answer);
    EXPECT_EQ(seen.kind, c.kind);
    EXPECT_EQ(seen.gid, "a1");
    EXPECT_EQ(seen.message.empty(),
              c.kind == Kind::kProgress || c.kind == Kind::kComplete);
  }
  const Aria2Seen done = ClassifyAria2Status("a1", Told("complete"));
  EXPECT_EQ(done.path, "/srv/a.bin");
  EXPECT_EQ(done.completed, 7);
  EXPECT_EQ(done.total, 10);
  EXPECT_EQ(
      ClassifyAria2Status("a1", Told("error", 3, "Resource not found")).message,
      "aria2: Resource not found (aria2 error 3: resource not found; "
      "GID a1)");
}

// The daemons behind the pool: each answers as its table says.
struct Daemons {
  struct One {
    bool down = false;
    std::map<std::string, Aria2GidStatus> known; // by GID
    std::vector<std::string> added, removed;
    std::vector<nlohmann::json> options; // of each addUri
  };
  std::map<std::string, One> byUrl;
  Aria2Pool::Clock::time_point now{};

  class Caller : public Aria2Caller {
  public:
    explicit Caller(One &one) : one_(one) {}
    std::optional<nlohmann::json> Call(const std::string &method,
                                       const nlohmann::json &params,
                                       std::string &error) override {
      if (one_.down) {
        error = "cannot reach it";
        return std::nullopt;
      }
      if (method == "aria2.addUri") {
        const std::string gid = "g" + std::to_string(one_.added.size() + 1);
        one_.added.push_back(params[0][0].get<std::string>());
        one_.options.push_back(params[1]);
        one_.known[gid] = Told("active");
        return gid;
      }
      if (method == "aria2.forceRemove") {
        one_.removed.push_back(params[0].get<std::string>());
        return params[0];
      }
      if (method == "aria2.removeDownloadResult")
        return "OK";
      // system.multicall of tellStatus, answered as aria2 writes them.
      nlohmann::json answers = nlohmann::json::array();
      for (const nlohmann::json &call : params[0]) {
        if (call["methodName"] == "aria2.getVersion") {
          answers.push_back({{{"version", "1.37.0"}}});
          continue;
        }
        const auto it = one_.known.find(call["params"][0].get<std::string>());
        if (it == one_.known.end()) {
          answers.push_back({{"code", 1}, {"message", "GID x is not found"}});
          continue;
        }
        const Aria2Status &s = *it->second.status;
        answers.push_back(nlohmann::json::array(
            {{{"status", s.status},
              {"completedLength", std::to_string(s.completed)},
              {"totalLength", std::to_string(s.total)},
              {"files", {{{"path", s.path}}}}}}));
      }
      return answers;
    }

  private:
    One &one_;
  };

  std::unique_ptr<Aria2Pool> Pool(const std::vector<int> &limits,
                                  double downAfter = 30) {
    std::vector<Aria2Daemon> list;
    for (size_t i = 0; i < limits.size(); ++i) {
      const std::string url = "http://d" + std::to_string(i) + "/jsonrpc";
      byUrl[url];
      list.push_back({url, "", limits[i]});
    }
    return std::make_unique<Aria2Pool>(
        list, downAfter,
        [this](const Aria2Daemon &d) {
          return std::make_unique<Caller>(byUrl.at(d.rpcUrl));
        },
        [this] { return now; });
  }
  One &operator[](int i) {
    return byUrl.at("http://d" + std::to_string(i) + "/jsonrpc");
  }
};

std::vector<int> Active(Aria2Pool &pool) {
  std::vector<int> active;
  for (const Aria2Load &load : pool.Loads())
    active.push_back(load.active);
  return active;
}

TEST(Aria2Pool, EachLinkGoesWhereMostRoomIsLeft) {
  Daemons daemons;
  const auto pool = daemons.Pool({1, 3, 2});
  std::string error;
  std::vector<std::string> chosen;
  for (int key = 1; key <= 6; ++key) {
    ASSERT_TRUE(pool->Reserve()) << key;
    const auto handed = pool->Add(
        key, "http://x/" + std::to_string(key), nlohmann::json{},
        [](const Aria2Seen &) {}, nullptr, error);
    ASSERT_TRUE(handed) << error;
    pool->Release();
    chosen.push_back(handed->daemon);
  }
  // Most room first, the first listed on a tie.
  EXPECT_EQ(chosen, (std::vector<std::string>{
                        "http://d1/jsonrpc", "http://d1/jsonrpc",
                        "http://d2/jsonrpc", "http://d0/jsonrpc",
                        "http://d1/jsonrpc", "http://d2/jsonrpc"}));
  EXPECT_EQ(Active(*pool), (std::vector<int>{1, 3, 2}));
  EXPECT_FALSE(pool->Reserve()); // all full

  // A reservation holds its room until given back.
  pool->Drop(1, false);
  EXPECT_TRUE(pool->Reserve());
  EXPECT_FALSE(pool->Reserve());
  pool->Release();
  EXPECT_TRUE(pool->Reserve());
}

TEST(Aria2Pool, ADaemonThatDoesNotAnswerTakesNoLink) {
  Daemons daemons;
  const auto pool = daemons.Pool({5, 2});
  daemons[0].down = true;
  pool->Follow(0);
  EXPECT_FALSE(pool->Loads()[0].answering);
  EXPECT_TRUE(pool->Reserve());
  EXPECT_TRUE(pool->Reserve());
  EXPECT_FALSE(pool->Reserve()); // d1's two places are held
  std::string error;
  const auto handed = pool->Add(
      1, "http://x/1", {}, [](const Aria2Seen &) {}, nullptr, error);
  ASSERT_TRUE(handed);
  pool->Release();
  pool->Release();
  EXPECT_EQ(handed->daemon, "http://d1/jsonrpc");

  // One that fails the addUri: the next one is tried.
  daemons[0].down = false;
  pool->Follow(0);
  daemons[0].down = true;
  ASSERT_TRUE(pool->Reserve());
  const auto next = pool->Add(
      2, "http://x/2", {}, [](const Aria2Seen &) {}, nullptr, error);
  ASSERT_TRUE(next) << error;
  EXPECT_EQ(next->daemon, "http://d1/jsonrpc");
  EXPECT_EQ(daemons[1].added.size(), 2u);
}

// The GID is told before each addUri, so that a process ended during the
// call finds the download again; one placed on a daemon whose call failed
// is removed there once it answers, in case the call took after all.
TEST(Aria2Pool, EachGidIsPlacedBeforeItsCallAndACutOnesRemovedLater) {
  Daemons daemons;
  const auto pool = daemons.Pool({5, 4});
  daemons[0].down = true; // still taken for answering: not followed yet
  std::vector<Aria2Pool::Handed> placed;
  std::vector<size_t> addedWhenPlaced;
  std::string error;
  const auto handed = pool->Add(
      1, "http://x/1", {{"out", "a.bin"}}, [](const Aria2Seen &) {}, nullptr,
      error,
      [&](const Aria2Pool::Handed &h) {
        placed.push_back(h);
        addedWhenPlaced.push_back(daemons[1].added.size());
      });
  ASSERT_TRUE(handed) << error;
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].daemon, "http://d0/jsonrpc");
  EXPECT_EQ(placed[1].daemon, "http://d1/jsonrpc");
  EXPECT_EQ(addedWhenPlaced, (std::vector<size_t>{0, 0}));
  for (const auto &p : placed) {
    EXPECT_EQ(p.gid.size(), 16u) << p.gid;
    EXPECT_EQ(p.gid.find_first_not_of("0123456789abcdef"), std::string::npos)
        << p.gid;
  }
  EXPECT_NE(placed[0].gid, placed[1].gid);
  ASSERT_EQ(daemons[1].options.size(), 1u);
  EXPECT_EQ(daemons[1].options[0],
            (nlohmann::json{{"out", "a.bin"}, {"gid", placed[1].gid}}));

  daemons[0].down = false;
  pool->Follow(0);
  EXPECT_EQ(daemons[0].removed, (std::vector<std::string>{placed[0].gid}));
  pool->Follow(0); // removed once
  EXPECT_EQ(daemons[0].removed.size(), 1u);
}

// Room reserved on a daemon that died since: the link waits for room on
// the others rather than go past their limit.
TEST(Aria2Pool, AFullPoolsLinkWaitsForRoomOrItsStop) {
  Daemons daemons;
  const auto pool = daemons.Pool({1});
  std::string error;
  ASSERT_TRUE(pool->Add(
      1, "http://x/1", {}, [](const Aria2Seen &) {}, nullptr, error));
  std::atomic<bool> stop{true};
  EXPECT_FALSE(pool->Add(
      2, "http://x/2", {}, [](const Aria2Seen &) {}, &stop, error));
  EXPECT_EQ(error, "stopped");

  std::optional<Aria2Pool::Handed> waited;
  std::string waitError;
  std::thread adding([&] {
    waited = pool->Add(
        3, "http://x/3", {}, [](const Aria2Seen &) {}, nullptr, waitError);
  });
  pool->Drop(1, false);
  adding.join();
  ASSERT_TRUE(waited) << waitError;
  EXPECT_EQ(Active(*pool), (std::vector<int>{1}));
}

TEST(Aria2Pool, ListenersHearTheirLinksUntilTheyEnd) {
  Daemons daemons;
  const auto pool = daemons.Pool({5});
  std::map<int64_t, std::vector<Aria2Seen>> heard;
  const auto listener = [&](int64_t key) {
    return [&heard, key](const Aria2Seen &seen) { heard[key].push_back(seen); };
  };
  std::string error;
  for (int key = 1; key <= 3; ++key) {
    ASSERT_TRUE(pool->Add(key, "http://x", {}, listener(key), nullptr, error));
  }
  daemons[0].known["g2"] = Told("complete");
  daemons[0].known.erase("g3");
  pool->Follow(0);
  ASSERT_EQ(heard[1].size(), 1u);
  EXPECT_EQ(heard[1][0].kind, Kind::kProgress);
  EXPECT_EQ(heard[1][0].completed, 7);
  ASSERT_EQ(heard[2].size(), 1u);
  EXPECT_EQ(heard[2][0].kind, Kind::kComplete);
  EXPECT_EQ(heard[2][0].path, "/srv/a.bin");
  ASSERT_EQ(heard[3].size(), 1u);
  EXPECT_EQ(heard[3][0].kind, Kind::kGone);
  // Ended links are followed no more.
  EXPECT_EQ(Active(*pool), (std::vector<int>{1}));
  pool->Follow(0);
  EXPECT_EQ(heard[1].size(), 2u);
  EXPECT_EQ(heard[2].size(), 1u);

  // A link dropped with its download: removed on the daemon.
  pool->Drop(1, true);
  pool->Follow(0);
  EXPECT_EQ(heard[1].size(), 2u);
  EXPECT_EQ(daemons[0].removed, (std::vector<std::string>{"g1"}));

  // After a restart: attached to its GID again.
  EXPECT_FALSE(pool->Attach(4, "http://elsewhere/jsonrpc", "g1", listener(4)));
  EXPECT_TRUE(pool->Attach(4, "http://d0/jsonrpc", "g4", listener(4)));
  daemons[0].known["g4"] = Told("waiting");
  pool->Follow(0);
  ASSERT_EQ(heard[4].size(), 1u);
  EXPECT_EQ(heard[4][0].gid, "g4");
}

TEST(Aria2Pool, ADaemonSilentPastTheBoundLosesItsLinks) {
  Daemons daemons;
  const auto pool = daemons.Pool({5, 5}, 30);
  std::vector<Aria2Seen> heard;
  std::string error;
  ASSERT_TRUE(pool->Add(
      1, "http://x", {}, [&](const Aria2Seen &s) { heard.push_back(s); },
      nullptr, error));
  pool->Follow(0);
  ASSERT_EQ(heard.size(), 1u);

  daemons[0].down = true;
  daemons.now += std::chrono::seconds(29);
  pool->Follow(0);
  EXPECT_EQ(heard.size(), 1u); // not yet past the bound
  EXPECT_FALSE(pool->Loads()[0].answering);
  daemons.now += std::chrono::seconds(1);
  pool->Follow(0);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].kind, Kind::kLost);
  EXPECT_EQ(heard[1].message, "aria2 at http://d0/jsonrpc stopped answering; "
                              "resolving the link again");
  EXPECT_EQ(Active(*pool), (std::vector<int>{0, 0}));

  // Back again: its old download goes, the link is elsewhere by now.
  daemons[0].down = false;
  pool->Follow(0);
  EXPECT_TRUE(pool->Loads()[0].answering);
  EXPECT_EQ(daemons[0].removed, (std::vector<std::string>{"g1"}));
  EXPECT_EQ(heard.size(), 2u);
  pool->Follow(0);
  EXPECT_EQ(daemons[0].removed.size(), 1u);
}

} // namespace

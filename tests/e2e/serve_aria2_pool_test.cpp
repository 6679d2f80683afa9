// plghost serve handing its links to a pool of real aria2c daemons: thirty
// links of the three services through three daemons, one of them killed
// midway and serve itself killed and started again, and the secrets kept
// out of everything serve shows.
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aria2_daemon.h"
#include "serve_fixture.h"

namespace e2e {
namespace {

constexpr int kLinks = 30;
constexpr size_t kFileSize = 256 * 1024;

std::string PoolName(int i) {
  return "pool-" + std::to_string(100 + i).substr(1) + ".bin";
}

std::string PoolLink(int i) {
  const std::string name = PoolName(i);
  switch (i % 3) {
  case 0:
    return "http://tessivo.ru/download/" + name;
  case 1:
    return "http://kalvora.com/file/" + name;
  default:
    return "http://durmelle.com/file/" + name;
  }
}

std::string Text(const json &value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

class ServeAria2Pool : public Serve {
protected:
  static void SetUpTestSuite() {
    Serve::SetUpTestSuite();
    for (int i = 0; i < kLinks; ++i)
      WriteFile(*files_ / PoolName(i), Blob(kFileSize, 1000u + i));
  }

  void SetUp() override {
    if (!Aria2Installed())
      GTEST_SKIP() << "aria2c is not installed (scripts/deps test installs it)";
    // Random codes of each service's own alphabet, for the OCR to read;
    // each download slow enough to be under way when a daemon dies.
    StartSim({"--rate-limit", "128k"}, "");
  }

  void StartDaemons(int n) {
    for (int i = 0; i < n; ++i) {
      daemons_.push_back(std::make_unique<Aria2Daemon>(
          scratch_ / ("aria2-dir-" + std::to_string(i)), sim_->port(),
          scratch_.path()));
    }
  }

  // A secret file of "URL SECRET" lines, mode 0600.
  std::string SecretFile() {
    const std::string path = scratch_ / "aria2-secrets";
    std::string text;
    for (const auto &daemon : daemons_)
      text += daemon->RpcUrl() + " " + daemon->secret() + "\n";
    WriteFile(path, text);
    chmod(path.c_str(), 0600);
    return path;
  }

  std::vector<std::string> PoolOptions(const std::string &secretFile) {
    std::vector<std::string> options = {"--downloader",
                                        "aria2",
                                        "--aria2-limit",
                                        "2",
                                        "--aria2-down-after",
                                        "2",
                                        "--aria2-secret-file",
                                        secretFile,
                                        "--captcha",
                                        "ocr",
                                        "-j",
                                        "12"};
    for (const auto &daemon : daemons_) {
      options.push_back("--aria2-rpc");
      options.push_back(daemon->RpcUrl());
    }
    return options;
  }

  // serve on the test's state, its captcha mode among options.
  std::unique_ptr<ServeProcess>
  StartPoolServe(const std::vector<std::string> &options) {
    std::vector<std::string> args = {"--listen",     "127.0.0.1:0", "--state",
                                     state_,         "-o",          output_,
                                     "--connect-to", ConnectTo()};
    args.insert(args.end(), options.begin(), options.end());
    return std::make_unique<ServeProcess>(args, scratch_.path());
  }

  std::vector<std::unique_ptr<Aria2Daemon>> daemons_;
};

// Whether the daemon itself has one of gids under way and not yet halfway:
// serve's own figures are up to a second old.
bool HalfwayThere(Aria2Daemon &daemon, const std::set<std::string> &gids) {
  const json active =
      daemon.Call("aria2.tellActive",
                  {json::array({"gid", "completedLength", "totalLength"})});
  if (!active.is_array())
    return false;
  for (const json &transfer : active) {
    const int64_t got = std::stoll(Text(transfer["completedLength"]));
    if (gids.count(Text(transfer["gid"])) != 0 && got > 0 &&
        got < int64_t(kFileSize / 2)) {
      return true;
    }
  }
  return false;
}

// What the polls saw of one link over the whole run.
struct Seen {
  std::set<std::string> messages; // serve keeps them only while it runs
};

TEST_F(ServeAria2Pool, ThirtyLinksSurviveADeadDaemonAndAKilledServe) {
  StartDaemons(3);
  const std::vector<std::string> options = PoolOptions(SecretFile());
  auto serve = StartPoolServe(options);
  std::vector<std::string> links;
  for (int i = 0; i < kLinks; ++i)
    links.push_back(PoolLink(i));
  const std::vector<int64_t> ids = serve->Add(links);
  ASSERT_EQ(ids.size(), size_t(kLinks));

  Aria2Daemon &victim = *daemons_[1];
  const std::string victimRpc = victim.RpcUrl();
  const std::string stopped =
      "aria2 at " + victimRpc + " stopped answering; resolving the link again";
  std::map<int64_t, Seen> seen;
  std::set<int64_t> killedUnder; // under way on the victim when it died
  std::set<int64_t> onVictim;    // of those, the ones it never finished
  Clock::time_point killedAt;
  std::map<int64_t, std::string> gids; // under way when serve was killed
  bool victimSeenDown = false;
  enum {
    kBeforeDaemonKill,
    kBeforeServeKill,
    kToTheEnd
  } phase = kBeforeDaemonKill;
  json list;
  const auto until = Clock::now() + std::chrono::seconds(120);
  for (;;) {
    list = serve->Get("/api/links?limit=1000");
    ASSERT_EQ(list["links"].size(), size_t(kLinks));
    std::set<int64_t> victimActive, elsewhereActive, done;
    std::set<std::string> victimGids;
    for (const json &link : list["links"]) {
      Seen &s = seen[link["id"]];
      if (!Text(link["message"]).empty())
        s.messages.insert(Text(link["message"]));
      ASSERT_NE(link["state"], "failed") << link.dump();
      const int64_t id = link["id"];
      if (link["state"] == "done")
        done.insert(id);
      if (link["state"] == "downloading" && link["gid"].is_string()) {
        const bool there = link["daemon"] == victimRpc;
        (there ? victimActive : elsewhereActive).insert(id);
        if (there)
          victimGids.insert(Text(link["gid"]));
      }
    }
    ASSERT_EQ(list["daemons"].size(), 3u) << list["daemons"].dump();
    for (size_t d = 0; d < 3; ++d) {
      const json &daemon = list["daemons"][d];
      EXPECT_EQ(daemon["rpc"], daemons_[d]->RpcUrl());
      EXPECT_EQ(daemon["limit"], 2);
      EXPECT_LE(daemon["active"], 2) << daemon.dump();
      if (daemon["rpc"] == victimRpc) {
        victimSeenDown = victimSeenDown || daemon["answering"] == false;
        continue;
      }
      EXPECT_EQ(daemon["answering"], true) << daemon.dump();
      // What the daemon itself runs.
      const json active =
          daemons_[d]->Call("aria2.tellActive", {json::array({"gid"})});
      ASSERT_TRUE(active.is_array());
      EXPECT_LE(active.size(), 2u) << daemon.dump();
    }
    EXPECT_EQ(list["counts"]["done"], done.size());
    if (done.size() == kLinks)
      break;
    if (phase == kBeforeDaemonKill && done.size() >= 4 &&
        HalfwayThere(victim, victimGids)) {
      victim.process().Signal(SIGKILL);
      ASSERT_EQ(victim.process().Wait(), 128 + SIGKILL);
      killedAt = Clock::now();
      killedUnder = victimActive;
      phase = kBeforeServeKill;
    } else if (phase == kBeforeServeKill && onVictim.empty() &&
               Clock::now() - killedAt > std::chrono::milliseconds(1500)) {
      // A download it finished just before it died may have been seen
      // finished; the follower asks once a second.
      for (const int64_t id : killedUnder) {
        if (done.count(id) == 0)
          onVictim.insert(id);
      }
      ASSERT_FALSE(onVictim.empty());
    } else if (phase == kBeforeServeKill && !onVictim.empty() &&
               victimSeenDown && done.size() >= 12 &&
               !elsewhereActive.empty()) {
      bool moved = true;
      for (const int64_t id : onVictim)
        moved = moved && seen[id].messages.count(stopped) != 0;
      if (moved) {
        for (const json &link : list["links"]) {
          if (elsewhereActive.count(link["id"]) != 0)
            gids[link["id"]] = link["gid"];
        }
        serve->process().Signal(SIGKILL);
        ASSERT_EQ(serve->process().Wait(), 128 + SIGKILL);
        serve = StartPoolServe(options);
        phase = kToTheEnd;
      }
    }
    ASSERT_LT(Clock::now(), until) << list.dump() << "\n" << serve->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(phase, kToTheEnd) << "the run ended before both kills";

  // The links that were under way on the dead daemon were told so and
  // done elsewhere.
  for (const int64_t id : onVictim) {
    EXPECT_EQ(seen[id].messages.count(stopped), 1u) << id;
    EXPECT_NE(serve->Link(id)["daemon"], victimRpc) << id;
  }
  // Those under way when serve was killed were followed on, not handed off
  // again.
  ASSERT_FALSE(gids.empty());
  for (const auto &[id, gid] : gids)
    EXPECT_EQ(serve->Link(id)["gid"], gid) << id;

  // Each file once, whole, where its daemon says; the survivors' folders
  // hold those files and nothing else (no control file, no partial, no
  // second copy).
  std::map<std::string, std::vector<std::string>> expected;
  for (const json &link : list["links"]) {
    SCOPED_TRACE(link.dump());
    ASSERT_EQ(link["state"], "done");
    const fs::path where = Text(link["where"]);
    ASSERT_FALSE(where.empty());
    const std::string name = where.filename();
    EXPECT_EQ(link["file"], name);
    EXPECT_EQ(link["received"], kFileSize);
    EXPECT_EQ(link["size"], kFileSize);
    EXPECT_EQ(link["total"], kFileSize);
    EXPECT_TRUE(ReadFile(where) == Original(name));
    bool inADaemonsFolder = false;
    for (const auto &daemon : daemons_) {
      if (where.parent_path() == daemon->dir()) {
        inADaemonsFolder = true;
        EXPECT_EQ(link["daemon"], daemon->RpcUrl());
      }
    }
    EXPECT_TRUE(inADaemonsFolder);
    expected[where.parent_path()].push_back(name);
  }
  for (const auto &daemon : daemons_) {
    if (daemon.get() == &victim)
      continue;
    std::vector<std::string> names = expected[daemon->dir()];
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Tree(daemon->dir()), names) << daemon->RpcUrl();
  }
  // serve never downloads itself with aria2 behind it.
  EXPECT_FALSE(fs::exists(output_) && !fs::is_empty(output_));
}

TEST_F(ServeAria2Pool, TheSecretNeverShows) {
  StartDaemons(1);
  const Aria2Daemon &daemon = *daemons_[0];
  const std::string secret = daemon.secret();
  const std::string rpc = daemon.RpcUrl();
  // A user and password in the address are a secret too.
  const std::string withUser = "http://plg:pass-" + RandomHex(12) + "@" +
                               rpc.substr(std::string("http://").size());
  const std::string password = withUser.substr(withUser.find("pass-"), 17);
  const std::string oneLine = scratch_ / "one-secret";
  WriteFile(oneLine, secret + "\n");
  chmod(oneLine.c_str(), 0600);
  const std::string config = scratch_ / "serve.conf";
  WriteFile(config, "[serve]\naria2-secret = " + secret + "\n");
  const struct {
    const char *how;
    std::vector<std::string> options;
    bool fromEnvironment;
  } cases[] = {
      {"a file of one line", {"--aria2-secret-file", oneLine}, false},
      {"the config file", {"--config", config}, false},
      {"the environment", {}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.how);
    fs::remove_all(state_);
    if (c.fromEnvironment)
      setenv("PLGHOST_ARIA2_SECRET", secret.c_str(), 1);
    std::vector<std::string> options = {
        "-v",  "--downloader", "aria2", "--captcha",
        "ocr", "--aria2-rpc",  withUser};
    options.insert(options.end(), c.options.begin(), c.options.end());
    auto serve = StartPoolServe(options);
    unsetenv("PLGHOST_ARIA2_SECRET");
    const int64_t id = serve->Add({"http://kalvora.com/file/notes.txt"})[0];
    const json ended = serve->WaitForEnd({id}, "")[0];
    EXPECT_EQ(ended["state"], "done") << ended.dump() << serve->err();
    EXPECT_EQ(ended["daemon"], rpc);
    std::vector<std::string> shown = {serve->err(),
                                      serve->Get("/api/links").dump()};
    for (const char *path : {"/", "/app.js"}) {
      const auto page = serve->client().Get(path);
      ASSERT_TRUE(page);
      shown.push_back(page->body);
    }
    EXPECT_NE(shown[1].find(rpc), std::string::npos) << shown[1];
    for (const std::string &text : shown) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
      EXPECT_EQ(text.find(password), std::string::npos) << text;
    }
    serve->process().Signal(SIGTERM);
    serve->process().Wait();
  }
}

TEST_F(ServeAria2Pool, SecretsThatOthersCouldReadAreRefused) {
  const std::string secret = RandomHex(24);
  const std::string readable = scratch_ / "readable-secret";
  WriteFile(readable, secret + "\n");
  chmod(readable.c_str(), 0640);
  const struct {
    std::vector<std::string> options;
    std::string words; // in the line that refuses
  } cases[] = {
      {{"--aria2-secret", secret}, "--aria2-secret-file"},
      {{"--aria2-secret-file", readable}, readable},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.words);
    std::vector<std::string> args = {"serve",   "--listen", "127.0.0.1:0",
                                     "--state", state_,     "--downloader",
                                     "aria2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult r = Run(args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
  }
}

} // namespace
} // namespace e2e

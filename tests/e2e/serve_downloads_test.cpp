// serve's downloads: with the segments serve was started with, stopped
// midway (paused and resumed, or the server killed and started again on
// the same state), and the state folder's disk full under them.
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "serve_fixture.h"

namespace e2e {
namespace {

TEST_F(Serve, DownloadsWithTheSegmentsItWasStartedWith) {
  // A third connection at once is refused, and said so: only a download
  // shared out over more than two tells of it.
  StartSim({"--fault", "two-connections"});
  const struct {
    std::vector<std::string> options;
    bool fewer;
  } cases[] = {
      // archive.bin is under twice the default smallest segment.
      {{"-s", "4", "--min-segment", "64k"}, true},
      {{"-s", "1", "--min-segment", "64k"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    fs::remove_all(state_);
    fs::remove_all(output_);
    auto serve = StartServe(c.options);
    const int64_t id = serve->Add({"http://durmelle.com/file/archive.bin"})[0];
    const json ended = serve->WaitForEnd({id}, "")[0];
    EXPECT_EQ(ended["state"], "done") << ended.dump();
    EXPECT_EQ(ReadFile(output_ / "archive.bin"), Original("archive.bin"));
    const std::string err = serve->err();
    EXPECT_EQ(
        err.find("the server takes fewer connections (HTTP status 503)") !=
            std::string::npos,
        c.fewer)
        << err;
  }
}

TEST_F(Serve, PausedMidDownloadItStopsAndGoesOnWhenResumed) {
  StartSim({"--rate-limit", "512k"});
  auto serve = StartServe();
  const int64_t id = serve->Add({"http://kalvora.com/file/archive.bin"})[0];
  const std::string path = "/api/links/" + std::to_string(id);
  const auto until = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    const json link = serve->Link(id);
    if (link["state"] == "captcha") {
      serve->Post(path + "/captcha",
                  {{"id", link["captcha"]["id"]}, {"code", kCode}});
    }
    if (link["state"] == "downloading" && link["received"] > 0)
      break;
    ASSERT_LT(Clock::now(), until) << link.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto paused = serve->Post(path + "/pause", json::object());
  ASSERT_TRUE(paused);
  ASSERT_EQ(paused->status, 200);
  EXPECT_EQ(json::parse(paused->body)["state"], "paused");
  EXPECT_EQ(serve->Post(path + "/pause", json::object())->status, 409);
  // The runner lets go of the part, and nothing more arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const json stopped = serve->Link(id);
  EXPECT_EQ(stopped["state"], "paused");
  EXPECT_TRUE(fs::exists(output_ / "archive.bin.part"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(serve->Link(id)["received"], stopped["received"]);

  EXPECT_EQ(serve->Post(path + "/resume", json::object())->status, 200);
  const std::vector<json> ended = serve->WaitForEnd({id}, kCode);
  EXPECT_EQ(ended[0]["state"], "done") << ended[0].dump();
  EXPECT_EQ(ReadFile(output_ / "archive.bin"), Original("archive.bin"));
  EXPECT_EQ(Tree(output_), std::vector<std::string>{"archive.bin"});
}

TEST_F(Serve, KilledMidDownloadItGoesOnAfterARestart) {
  StartSim({"--rate-limit", "256k"});
  auto serve = StartServe({"-s", "1"});
  const std::vector<int64_t> ids =
      serve->Add({"http://durmelle.com/file/notes.txt",
                  "http://durmelle.com/file/archive.bin",
                  "http://tessivo.ru/download/notes.txt"});
  json paused;
  ASSERT_EQ(serve->Post("/api/links/" + std::to_string(ids[2]) + "/pause", {})
                ->status,
            200);
  // Well into the download, and recorded.
  const auto until = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    const json link = serve->Link(ids[1]);
    if (link["state"] == "downloading" && link["received"] > 600 * 1024)
      break;
    ASSERT_LT(Clock::now(), until) << link.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  serve->process().Signal(SIGKILL);
  ASSERT_EQ(serve->process().Wait(), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(output_ / "archive.bin.part"));

  serve = StartServe({"-s", "1"});
  const json links = serve->Get("/api/links")["links"];
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0]["state"], "done");
  EXPECT_EQ(links[1]["url"], "http://durmelle.com/file/archive.bin");
  EXPECT_NE(links[1]["state"], "failed");
  EXPECT_EQ(links[1]["file"], "archive.bin");
  // What the part's control file or the queue recorded, whichever the
  // restarted link told last.
  EXPECT_GT(links[1]["received"], 0);
  EXPECT_EQ(links[2]["state"], "paused");
  const std::vector<json> ended = serve->WaitForEnd({ids[0], ids[1]}, "");
  EXPECT_EQ(ended[1]["state"], "done") << ended[1].dump();
  EXPECT_EQ(ReadFile(output_ / "archive.bin"), Original("archive.bin"));
  EXPECT_EQ(Tree(output_),
            (std::vector<std::string>{"archive.bin", "notes.txt"}));
  EXPECT_EQ(serve->Link(ids[2])["state"], "paused");
}

TEST_F(Serve, AStateFolderThatFillsUpCostsNoLinkAndNoServe) {
  fs::create_directories(state_);
  if (mount("tmpfs", state_.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{state_};

  StartSim({"--rate-limit", "512k"});
  auto serve = StartServe({"-s", "1"});
  const int64_t id = serve->Add({"http://durmelle.com/file/archive.bin"})[0];
  serve->WaitFor(id, [](const json &link) {
    return link["state"] == "downloading" && link["received"] > 0;
  });
  // Every byte of the state folder's disk taken.
  const fs::path fill = state_ / "fill";
  {
    std::ofstream out(fill, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size()))
      ;
  }
  // What cannot be stored is refused with the reason, and nothing changes.
  const auto added = serve->Post(
      "/api/links", {{"links", {"http://durmelle.com/file/notes.txt"}}});
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 500);
  EXPECT_NE(added->body.find("disk is full"), std::string::npos) << added->body;
  const auto removed =
      serve->client().Delete("/api/links/" + std::to_string(id), serve->Auth());
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 500) << removed->body;

  // The download goes on to its end, told to the page, though not stored.
  const json ended = serve->WaitForEnd({id}, "")[0];
  EXPECT_EQ(ended["state"], "done") << ended.dump();
  EXPECT_EQ(ReadFile(output_ / "archive.bin"), Original("archive.bin"));
  EXPECT_NE(serve->err().find("plghost: the queue cannot be stored (queue "
                              "database: database or disk is full)"),
            std::string::npos)
      << serve->err();

  // Room again: the next change stores what was missed.
  fs::remove(fill);
  const int64_t next = serve->Add({"http://durmelle.com/file/notes.txt"})[0];
  EXPECT_EQ(serve->WaitForEnd({next}, "")[0]["state"], "done");
  EXPECT_NE(serve->err().find("plghost: the queue is stored again"),
            std::string::npos)
      << serve->err();
  serve->process().Signal(SIGTERM);
  EXPECT_EQ(serve->process().Wait(), 128 + SIGTERM);
  serve = StartServe({"-s", "1"});
  const json links = serve->Get("/api/links")["links"];
  ASSERT_EQ(links.size(), 2u) << links.dump();
  EXPECT_EQ(links[0]["state"], "done") << links.dump();
  EXPECT_EQ(links[0]["received"], Original("archive.bin").size());
}

} // namespace
} // namespace e2e

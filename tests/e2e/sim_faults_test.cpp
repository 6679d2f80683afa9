// The faults plgsim plays for a client of several connections: a second
// GET that misbehaves, a size told only in ranges, two connections a file
// at most, a file that changes under its GETs, cuts at repeatable places;
// and for any client, bodies that expand or go on without end.
#include <gtest/gtest.h>
#include <httplib.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace {

using namespace sim_e2e;

// Each file's GETs in turn, all with the same Range: only the second one
// misbehaves.
TEST_F(Sim, FaultsOfEachFilesSecondGet) {
  const std::string blob = Blob();
  const struct {
    std::string fault;
    int status;                 // of the second GET
    std::string contentRange;   // of the second GET
    size_t first, length, sent; // its body within the file; bytes that come
  } cases[] = {
      {"ignore-range-second", 200, "", 0, 200000, 200000},
      {"cut-second", 206, "bytes 70000-199999/200000", 70000, 130000, 65000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    Start({"--fault", c.fault});
    Visitor visitor = NewVisitor();
    const std::string link =
        kDurmelle.LinkOf(kDurmelle.Solve(visitor, "blob.bin", ""));
    for (int get = 1; get <= 3; ++get) {
      SCOPED_TRACE("GET " + std::to_string(get));
      const bool second = get == 2;
      const auto reply = visitor.FetchPartly(link, {{"Range", "bytes=70000-"}});
      EXPECT_EQ(reply.status, second ? c.status : 206);
      EXPECT_EQ(reply.contentRange,
                second ? c.contentRange : "bytes 70000-199999/200000");
      EXPECT_EQ(reply.contentLength,
                std::to_string(second ? c.length : 130000));
      const size_t first = second ? c.first : 70000;
      const size_t sent = second ? c.sent : 130000;
      EXPECT_EQ(reply.body.size(), sent);
      EXPECT_TRUE(reply.body == blob.substr(first, reply.body.size()))
          << "the bytes differ";
      EXPECT_EQ(reply.complete, sent == (second ? c.length : 130000));
    }
  }
}

// Nothing but a Content-Range tells the size: no HEAD, a whole answer in
// chunks without a length and cut halfway.
TEST_F(Sim, SizelessTellsTheSizeOnlyInRanges) {
  const std::string blob = Blob();
  Start({"--fault", "sizeless"});
  Visitor visitor = NewVisitor();
  const std::string link =
      kDurmelle.LinkOf(kDurmelle.Solve(visitor, "blob.bin", ""));
  const auto [host, path] = SplitLink(link);
  const auto head = visitor.Head(host, path);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 405);

  const auto whole = visitor.FetchPartly(link);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.contentLength, "");
  EXPECT_FALSE(whole.complete);
  EXPECT_EQ(whole.body.size(), blob.size() / 2);
  EXPECT_TRUE(whole.body == blob.substr(0, whole.body.size()));

  const auto range = visitor.FetchPartly(link, {{"Range", "bytes=70000-"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.contentRange, "bytes 70000-199999/200000");
  EXPECT_TRUE(range.complete);
  EXPECT_TRUE(range.body == blob.substr(70000));
}

// A GET that its client holds open: constructed once the answer's head has
// come, it reads no more of the body; destroyed, it goes away.
class HeldGet {
public:
  HeldGet(int port, const std::string &sid, const std::string &link,
          const std::string &range)
      : letGo_(release_.get_future().share()) {
    std::promise<int> answered;
    std::future<int> status = answered.get_future();
    thread_ = std::thread([this, port, sid, link, range,
                           answered = std::move(answered)]() mutable {
      const auto [host, path] = SplitLink(link);
      httplib::Client client("127.0.0.1", port);
      bool told = false;
      client.Get(
          path, {{"Host", host}, {"Cookie", "sid=" + sid}, {"Range", range}},
          [&](const httplib::Response &reply) {
            answered.set_value(reply.status);
            told = true;
            return true;
          },
          [&](const char *, size_t) {
            letGo_.wait();
            return false;
          });
      if (!told)
        answered.set_value(0);
    });
    status_ = status.get();
  }
  ~HeldGet() {
    release_.set_value();
    thread_.join();
  }
  HeldGet(const HeldGet &) = delete;
  HeldGet &operator=(const HeldGet &) = delete;

  int status() const { return status_; }

private:
  std::promise<void> release_;
  std::shared_future<void> letGo_;
  std::thread thread_;
  int status_ = 0;
};

TEST_F(Sim, TwoConnectionsAnswerTwoGetsOfAFileAtATime) {
  // Sparse, and more than socket buffers take in at the fault's pace: the
  // server is still sending the held answers when the test ends.
  WriteFile(dir_ / "big.bin", "");
  std::filesystem::resize_file(dir_ / "big.bin", 64u << 20);
  Start({"--fault", "two-connections"});
  Visitor visitor = NewVisitor();
  const std::string link =
      kDurmelle.LinkOf(kDurmelle.Solve(visitor, "big.bin", ""));
  const std::string other =
      kDurmelle.LinkOf(kDurmelle.Solve(visitor, "hello.txt", ""));
  ASSERT_EQ(link, "http://dl.durmelle.com/get/big.bin/big.bin");

  auto first =
      std::make_unique<HeldGet>(sim_->port(), visitor.sid, link, "bytes=0-");
  HeldGet second(sim_->port(), visitor.sid, link, "bytes=33554432-");
  ASSERT_EQ(first->status(), 206);
  ASSERT_EQ(second.status(), 206);
  const auto refused = visitor.Fetch(link, {{"Range", "bytes=0-99"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_FALSE(refused->has_header("Retry-After"));
  EXPECT_NE(refused->body, "");
  const auto otherFile = visitor.Fetch(other);
  ASSERT_TRUE(otherFile);
  EXPECT_EQ(otherFile->status, 200);
  EXPECT_EQ(otherFile->body, kHello);

  // A client that goes away gives its place back once the server notices.
  first.reset();
  auto again = visitor.Fetch(link, {{"Range", "bytes=0-99"}});
  for (int i = 0; i < 200 && again && again->status == 503; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    again = visitor.Fetch(link, {{"Range", "bytes=0-99"}});
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 206);
  EXPECT_EQ(again->body, std::string(100, '\0'));
  // Answers sent whole give their places back: one after another, with
  // one place free, each is served.
  for (int i = 0; i < 3; ++i) {
    const auto next = visitor.Fetch(link, {{"Range", "bytes=100-199"}});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 206);
  }
}

// A GET whose client reads the first piece of the body, then nothing more
// until Finish: the server is still sending it meanwhile.
class PausedGet {
public:
  PausedGet(int port, const std::string &sid, const std::string &link,
            const std::string &range)
      : goOn_(resume_.get_future().share()) {
    std::promise<void> started;
    std::future<void> reading = started.get_future();
    thread_ = std::thread([this, port, sid, link, range,
                           started = std::move(started)]() mutable {
      const auto [host, path] = SplitLink(link);
      httplib::Client client("127.0.0.1", port);
      bool told = false;
      const auto result = client.Get(
          path, {{"Host", host}, {"Cookie", "sid=" + sid}, {"Range", range}},
          [&](const httplib::Response &reply) {
            got_.status = reply.status;
            got_.contentRange = reply.get_header_value("Content-Range");
            return true;
          },
          [&](const char *data, size_t size) {
            got_.body.append(data, size);
            if (!told) {
              told = true;
              started.set_value();
              goOn_.wait();
            }
            return true;
          });
      got_.complete = static_cast<bool>(result);
      if (!told)
        started.set_value();
    });
    reading.wait();
  }
  ~PausedGet() {
    if (thread_.joinable())
      Finish();
  }
  PausedGet(const PausedGet &) = delete;
  PausedGet &operator=(const PausedGet &) = delete;

  // Reads the rest: what came of the GET.
  Visitor::Partial Finish() {
    resume_.set_value();
    thread_.join();
    return got_;
  }

private:
  std::promise<void> resume_;
  std::shared_future<void> goOn_;
  std::thread thread_;
  Visitor::Partial got_;
};

// More than socket buffers hold, so that an answer whose client reads
// nothing is still being sent when the file changes.
std::string LargeBlob() { return Blob(32u << 20); }

// An HTTP date in seconds since the epoch; -1 when it is none.
long long HttpTime(const std::string &text) {
  std::tm parts{};
  const char *end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return end != nullptr && *end == '\0' ? timegm(&parts) : -1;
}

// The file's other version under the faults that change it.
std::string Changed(std::string bytes) {
  for (char &c : bytes)
    c = static_cast<char>(c ^ 0x5A);
  return bytes;
}

TEST_F(Sim, TheFileChangesWhenItsFirstGetEnds) {
  const std::string old = LargeBlob();
  const std::string changed = Changed(old);
  WriteFile(dir_ / "big.bin", old);
  const struct {
    std::string fault;
    bool etag, date;  // validators sent
    int staleIfRange; // status of a Range whose If-Range names the old one
  } cases[] = {
      {"change-midway", true, true, 200},
      {"change-midway-dated", false, true, 206},
      {"change-midway-bare", false, false, 206},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    Start({"--fault", c.fault});
    Visitor visitor = NewVisitor();
    const std::string link =
        kDurmelle.LinkOf(kDurmelle.Solve(visitor, "big.bin", ""));
    const auto [host, path] = SplitLink(link);
    const auto before = visitor.Head(host, path);
    ASSERT_TRUE(before);
    const std::string oldEtag = before->get_header_value("ETag");
    const std::string oldDate = before->get_header_value("Last-Modified");
    EXPECT_EQ(oldEtag.empty(), !c.etag);
    EXPECT_EQ(oldDate.empty(), !c.date);

    // The first GET is cut halfway; a second one, begun meanwhile, runs.
    PausedGet first(sim_->port(), visitor.sid, link, "bytes=0-");
    PausedGet running(sim_->port(), visitor.sid, link, "bytes=0-");
    const Visitor::Partial cut = first.Finish();
    EXPECT_EQ(cut.status, 206);
    EXPECT_FALSE(cut.complete);
    EXPECT_EQ(cut.body.size(), old.size() / 2);
    EXPECT_TRUE(cut.body == old.substr(0, cut.body.size()));

    // What begins now is the changed file, with its own validators.
    httplib::Headers stale = {{"Range", "bytes=1000-"}};
    if (c.date)
      stale.emplace("If-Range", c.etag ? oldEtag : oldDate);
    const auto now = visitor.FetchPartly(link, stale);
    EXPECT_EQ(now.status, c.staleIfRange);
    EXPECT_TRUE(now.complete);
    const size_t from = c.staleIfRange == 200 ? 0 : 1000;
    EXPECT_TRUE(now.body == changed.substr(from)) << "not the changed bytes";
    const auto after = visitor.Head(host, path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->get_header_value("ETag").empty(), !c.etag);
    EXPECT_EQ(after->get_header_value("Last-Modified").empty(), !c.date);
    if (c.date) {
      EXPECT_EQ(HttpTime(after->get_header_value("Last-Modified")),
                HttpTime(oldDate) + 3600);
    }
    if (c.etag) {
      EXPECT_NE(after->get_header_value("ETag"), oldEtag);
      // The new version's own validator gets its range.
      const auto range = visitor.FetchPartly(
          link, {{"Range", "bytes=1000-1999"},
                 {"If-Range", after->get_header_value("ETag")}});
      EXPECT_EQ(range.status, 206);
      EXPECT_TRUE(range.body == changed.substr(1000, 1000));
    }

    // The answer of the old file still under way ends short, its bytes
    // all of the old file.
    const Visitor::Partial ended = running.Finish();
    EXPECT_EQ(ended.status, 206);
    EXPECT_FALSE(ended.complete);
    EXPECT_LT(ended.body.size(), old.size());
    EXPECT_TRUE(ended.body == old.substr(0, ended.body.size()));
  }
}

TEST_F(Sim, CutOftenCutsEveryGetAtTheSameRepeatablePlaces) {
  const std::string blob = LargeBlob();
  WriteFile(dir_ / "big.bin", blob);
  std::vector<size_t> runs[2];
  for (auto &sizes : runs) {
    Start({"--fault", "cut-often"});
    Visitor visitor = NewVisitor();
    const std::string link =
        kDurmelle.LinkOf(kDurmelle.Solve(visitor, "big.bin", ""));
    for (int get = 0; get < 4; ++get) {
      SCOPED_TRACE("GET " + std::to_string(get));
      const auto reply = visitor.FetchPartly(link, {{"Range", "bytes=4096-"}});
      EXPECT_EQ(reply.status, 206);
      EXPECT_FALSE(reply.complete);
      EXPECT_GE(reply.body.size(), 256u << 10);
      EXPECT_LE(reply.body.size(), 3u << 20);
      EXPECT_TRUE(reply.body == blob.substr(4096, reply.body.size()));
      sizes.push_back(reply.body.size());
    }
    // A rest shorter than any cut comes whole.
    const auto tail = visitor.FetchPartly(
        link, {{"Range", "bytes=" + std::to_string(blob.size() - 1000) + "-"}});
    EXPECT_TRUE(tail.complete);
    EXPECT_TRUE(tail.body == blob.substr(blob.size() - 1000));
  }
  EXPECT_EQ(runs[0], runs[1]);
  // Not one fixed place.
  EXPECT_NE(std::set<size_t>(runs[0].begin(), runs[0].end()).size(), 1u);
}

// The gzip bomb is a valid gzip body of about 2 MiB that expands to 2 GiB
// (of zeros: the client's decompressor checks the trailer's CRC).
TEST(SimFaults, TheGzipBombExpandsToTwoGiBOfZeros) {
  SimProcess sim(PLGSIM_PATH, {"--port", "0", "--fault", "gzip-bomb"});
  httplib::Client client("127.0.0.1", sim.port());
  std::uint64_t expanded = 0;
  bool zeros = true;
  const auto reply =
      client.Get("/file/readme.txt",
                 {{"Host", "durmelle.com"}, {"Accept-Encoding", "gzip"}},
                 [&](const char *data, size_t size) {
                   zeros = zeros && std::all_of(data, data + size, [](char c) {
                             return c == '\0';
                           });
                   expanded += size;
                   return true;
                 });
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->get_header_value("Content-Encoding"), "gzip");
  const std::uint64_t sent =
      std::stoull(reply->get_header_value("Content-Length"));
  EXPECT_LT(sent, 3u << 20);
  EXPECT_EQ(expanded, std::uint64_t{2} << 30);
}

TEST(SimFaults, PagesWithoutEndAndCaptchasPastAnyCaptchasSize) {
  const struct {
    std::string fault, host, path;
    size_t atLeast, atMost; // bytes received, the client stopping at atMost
    std::string start;
  } cases[] = {
      {"endless-page", "kalvora.com", "/file/readme.txt", 16u << 20, 16u << 20,
       "<p>"},
      {"huge-captcha", "tessivo.ru", "/random/images/x.gif", 5u << 20, 5u << 20,
       "GIF89a\x01\x00\x01\x00"},
      // 65535x32767 pixels declared in a few bytes.
      {"huge-pixels", "www.kalvora.com", "/capgen.php", 1, 100,
       "GIF89a\xff\xff\xff\x7f"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    SimProcess sim(PLGSIM_PATH, {"--port", "0", "--fault", c.fault});
    httplib::Client client("127.0.0.1", sim.port());
    std::string received;
    client.Get(c.path, {{"Host", c.host}}, [&](const char *data, size_t size) {
      received.append(data, std::min(size, c.atMost - received.size()));
      return received.size() < c.atMost;
    });
    EXPECT_GE(received.size(), c.atLeast);
    EXPECT_LE(received.size(), c.atMost);
    EXPECT_TRUE(received.starts_with(c.start)) << received.substr(0, 16);
  }
}

} // namespace

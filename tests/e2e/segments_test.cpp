// plghost fetching one file over several connections from plgsim: the
// bytes, a server that takes fewer connections or answers a range with the
// whole file, a connection cut mid-range, and a run killed and run again.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "plghost_fixture.h"

namespace {

using namespace e2e;

const std::string kLink = "http://durmelle.com/file/big.bin";

class Segments : public Plghost {
protected:
  void SetUp() override {
    if (!FileIsThere(*files_ / "big.bin"))
      WriteFile(*files_ / "big.bin", Blob(4 * 1024 * 1024 + 123, 99));
    Plghost::SetUp();
  }

  // A get of kLink into out with small segments, as JSON.
  ProcessResult Get(const std::string &out, std::vector<std::string> extra) {
    std::vector<std::string> args = {"get", "--json", "--min-segment",
                                     "64k", "-o",     out};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(kLink);
    return Run(args);
  }

  static nlohmann::json Json(const ProcessResult &r) {
    return nlohmann::json::parse(r.out, nullptr, false);
  }

  static std::string Whole() { return ReadFile(*files_ / "big.bin"); }
};

TEST_F(Segments, ByteIdenticalOverOneOrManyConnections) {
  // Slow connections, so that they overlap.
  StartSim({"--fault", "slow-downloads"});
  const struct {
    std::string segments;
    int atLeast, atMost; // connections that fetched at once
  } cases[] = {
      {"1", 1, 1},
      {"4", 4, 4},
      {"16", 5, 16},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.segments);
    TempDir out;
    const ProcessResult r = Get(out.path(), {"-s", c.segments});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(out / "big.bin") == Whole());
    EXPECT_EQ(Tree(out.path()), std::vector<std::string>{"big.bin"});
    const nlohmann::json j = Json(r);
    EXPECT_GE(j.value("segments", 0), c.atLeast) << r.out;
    EXPECT_LE(j.value("segments", 99), c.atMost) << r.out;
    EXPECT_EQ(j.value("transfer_retries", -1), 0) << r.out;
  }
}

TEST_F(Segments, SmallFilesAndSizelessServersTakeOneConnection) {
  TempDir out;
  // archive.bin is under twice the default smallest segment.
  const ProcessResult r = Run({"get", "--json", "-s", "8", "-o", out.path(),
                               "http://durmelle.com/file/archive.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Json(r).value("segments", 0), 1) << r.out;
  EXPECT_TRUE(ReadFile(out / "archive.bin") ==
              ReadFile(*files_ / "archive.bin"));
}

TEST_F(Segments, TheServersMisbehaviourCostsConnectionsNotTheFile) {
  const struct {
    std::string fault;
    std::vector<std::string> options;
    std::string said; // the one line that tells of fewer connections
    int retries;      // transfers tried again; -1: any
    int mostSegments; // connections that fetched at once, at most
  } cases[] = {
      // A third connection at once is refused.
      {"two-connections",
       {"-s", "4"},
       "the server takes fewer connections (HTTP status 503); going on "
       "with ",
       // A connection that closes at the end of its span may still count
       // when its next request comes.
       -1,
       2},
      // The second connection gets the whole file for its range.
      {"ignore-range-second",
       {"-s", "4"},
       "the server takes fewer connections (the server answered a range "
       "with the whole file); going on with ",
       0,
       3},
      // One connection is cut halfway through its range: it resumes. (Of
      // two, so that no third takes the cut half over first.)
      {"cut-second", {"-s", "2"}, "", 1, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    // Connections slow enough to overlap.
    StartSim({"--fault", c.fault, "--rate-limit", "2M"});
    TempDir out;
    const ProcessResult r = Get(out.path(), c.options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(out / "big.bin") == Whole());
    EXPECT_EQ(Tree(out.path()), std::vector<std::string>{"big.bin"});
    if (c.said.empty()) {
      EXPECT_EQ(Count(r.err, "fewer connections"), 0) << r.err;
    } else {
      EXPECT_EQ(Count(r.err, c.said), 1) << r.err;
    }
    const nlohmann::json j = Json(r);
    if (c.retries >= 0) {
      EXPECT_EQ(j.value("transfer_retries", -1), c.retries) << r.out;
    }
    EXPECT_LE(j.value("segments", 99), c.mostSegments) << r.out;
  }
}

TEST_F(Segments, VerboseSaysWhichConnectionWasGivenUpAndWhy) {
  StartSim({"--fault", "two-connections", "--rate-limit", "2M"});
  TempDir out;
  const ProcessResult r = Get(out.path(), {"-s", "4", "-v"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(out / "big.bin") == Whole());
  // Two of the three further connections asked while two fetched: a line
  // for each, with its number.
  // (A connection that closes at the end of its span may still count at
  // the server when the next one asks, so there may be more.)
  EXPECT_GE(Count(r.err, ": HTTP status 503; going on with "), 2) << r.err;
  EXPECT_GE(Count(r.err, "big.bin: connection "), 2) << r.err;
  EXPECT_EQ(Count(r.err, "fewer connections"), 0) << r.err;
}

TEST_F(Segments, KilledMidwayTheSameCommandContinuesFromTheControlFile) {
  const std::string whole = Whole();
  // Unmarked, the next run ends with the file byte for byte; a byte
  // marked in a written span shows that it keeps the spans rather than
  // fetching them again.
  for (const bool mark : {false, true}) {
    SCOPED_TRACE(mark ? "marked" : "as left");
    StartSim({});
    TempDir out;
    const std::string part = out / "big.bin.part";
    const std::string control = part + ".ctl";
    {
      // Slow enough to be killed midway.
      BackgroundProcess plghost({PLGHOST_PATH, "get", "--connect-to",
                                 ConnectTo(), "-s", "4", "--min-segment", "64k",
                                 "--limit-rate", "512k", "-o", out.path(),
                                 kLink},
                                scratch_ / "out.txt", scratch_ / "err.txt");
      ASSERT_TRUE(RecordsSpans(control)) << ReadFile(scratch_ / "err.txt");
      plghost.Signal(SIGKILL);
      EXPECT_EQ(plghost.Wait(), 128 + SIGKILL);
    }
    // What the control file calls written is the file's bytes; the part
    // has the file's full size, the rest not yet filled in.
    std::string kept = ReadFile(part);
    ASSERT_EQ(kept.size(), whole.size());
    const auto spans = DoneSpans(control);
    ASSERT_FALSE(spans.empty());
    int64_t written = 0;
    for (const auto &[first, end] : spans) {
      EXPECT_TRUE(kept.compare(first, end - first, whole, first, end - first) ==
                  0)
          << first << "-" << end;
      written += end - first;
    }
    ASSERT_LT(written, static_cast<int64_t>(whole.size()));

    std::string expected = whole;
    if (mark) {
      const int64_t marked = spans.front().first;
      kept[marked] = static_cast<char>(~kept[marked]);
      WriteFile(part, kept);
      expected[marked] = kept[marked];
    }
    const ProcessResult r = Run(
        {"get", "-s", "4", "--min-segment", "64k", "-o", out.path(), kLink});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(out / "big.bin") == expected);
    EXPECT_EQ(Tree(out.path()), std::vector<std::string>{"big.bin"});
  }
}

TEST_F(Segments, APartOfAFileThatChangedStartsOver) {
  // A run cut short leaves a segmented part of the old version.
  StartSim({"--fault", "truncate-downloads"});
  TempDir out;
  const ProcessResult cut = Get(out.path(), {"--transfer-retries", "0"});
  EXPECT_EQ(cut.exitCode, 3) << cut.err;
  ASSERT_FALSE(DoneSpans(out / "big.bin.part.ctl").empty());

  // The same name, the same size, other bytes (and so another ETag).
  const std::string current = Blob(4 * 1024 * 1024 + 123, 100);
  WriteFile(*files_ / "big.bin", current);
  StartSim({});
  const ProcessResult r = Get(out.path(), {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(out / "big.bin") == current);
  EXPECT_EQ(Tree(out.path()), std::vector<std::string>{"big.bin"});
  // Later tests of the suite get the file they expect.
  fs::remove(*files_ / "big.bin");
}

TEST_F(Segments, ALimitedRateIsSharedByTheConnections) {
  // A connection that the limit leaves paused for seconds is cut by its
  // server, as plgsim cuts a send blocked for five. Each quarter of the
  // file is a connection's range: once all four run, each must have its
  // share of what comes.
  StartSim({});
  TempDir out;
  const std::string control = out / "big.bin.part.ctl";
  BackgroundProcess plghost({PLGHOST_PATH, "get", "--connect-to", ConnectTo(),
                             "-s", "4", "--min-segment", "64k", "--limit-rate",
                             "512k", "-o", out.path(), kLink},
                            scratch_ / "out.txt", scratch_ / "err.txt");
  const int64_t quarter = static_cast<int64_t>(Whole().size()) / 4;
  const auto quarters = [&] {
    std::array<int64_t, 4> got{};
    for (const auto &[first, end] : DoneSpans(control)) {
      for (int64_t at = first; at < end;) {
        const int64_t k = std::min<int64_t>(at / quarter, 3);
        const int64_t upTo = k == 3 ? end : std::min(end, (k + 1) * quarter);
        got[k] += upTo - at;
        at = upTo;
      }
    }
    return got;
  };
  const auto waitFor = [](const auto &done) {
    for (int i = 0; i < 400 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  std::array<int64_t, 4> before{};
  ASSERT_TRUE(waitFor([&] {
    before = quarters();
    return std::ranges::all_of(before, [](int64_t b) { return b > 0; });
  })) << before[0]
      << " " << before[1] << " " << before[2] << " " << before[3] << "\n"
      << ReadFile(scratch_ / "err.txt");
  std::array<int64_t, 4> grown{};
  int64_t all = 0;
  ASSERT_TRUE(waitFor([&] {
    const std::array<int64_t, 4> now = quarters();
    all = 0;
    for (size_t k = 0; k < 4; ++k) {
      grown[k] = now[k] - before[k];
      all += grown[k];
    }
    return all >= quarter;
  })) << ReadFile(scratch_ / "err.txt");
  for (const int64_t bytes : grown)
    EXPECT_GE(bytes, all / 8)
        << grown[0] << " " << grown[1] << " " << grown[2] << " " << grown[3];
}

TEST_F(Segments, LimitRateStillGivesTheWholeFile) {
  TempDir out;
  const ProcessResult r = Get(out.path(), {"-s", "4", "--limit-rate", "8M"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(out / "big.bin") == Whole());
}

} // namespace

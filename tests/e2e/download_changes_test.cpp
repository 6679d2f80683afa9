// plghost against a file that is replaced under its download (in one run,
// or between a killed run and the next), control files left by a run
// killed early or by an older plghost, a disk that fills up, and
// connections cut again and again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "plghost_fixture.h"

namespace {

using namespace e2e;

const std::string kName = "moving.bin";
const std::string kLink = "http://durmelle.com/file/" + kName;

// The faults under which the file changes once its first GET ends: with
// ETag and Last-Modified, with Last-Modified only, with neither.
const char *const kChangeFaults[] = {"change-midway", "change-midway-dated",
                                     "change-midway-bare"};

const std::string kChangedLine = "the file changed on the server";

class DownloadChanges : public Plghost {
protected:
  void SetUp() override {
    if (!FileIsThere(*files_ / kName))
      WriteFile(*files_ / kName, Blob(8 * 1024 * 1024 + 321, 31));
    Plghost::SetUp();
  }

  // A get of link into out with small segments.
  ProcessResult Get(const std::string &out, std::vector<std::string> extra,
                    const std::string &link = kLink) {
    std::vector<std::string> args = {"get", "--min-segment", "64k", "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(link);
    return Run(args);
  }

  // Starts the same get in the background and kills it (-9) once ready
  // holds; false when it did not within 20 s.
  bool KillWhen(const std::string &out, std::vector<std::string> extra,
                const std::function<bool()> &ready) {
    std::vector<std::string> args = {
        PLGHOST_PATH,    "get", "--connect-to", ConnectTo(),
        "--min-segment", "64k", "-o",           out};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(kLink);
    BackgroundProcess plghost(args, scratch_ / "out.txt", scratch_ / "err.txt");
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << ReadFile(scratch_ / "err.txt");
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    plghost.Signal(SIGKILL);
    EXPECT_EQ(plghost.Wait(), 128 + SIGKILL);
    return true;
  }

  static bool HasSpans(const std::string &control) {
    return FileIsThere(control) && !DoneSpans(control).empty();
  }

  static std::string Whole() { return ReadFile(*files_ / kName); }
  // The file as the change faults turn it into.
  static std::string Changed() {
    std::string bytes = Whole();
    for (char &c : bytes)
      c = static_cast<char>(c ^ 0x5A);
    return bytes;
  }
};

TEST_F(DownloadChanges, AFileThatChangesMidwayIsFetchedAgainAsItIsNow) {
  const std::string changed = Changed();
  for (const char *fault : kChangeFaults) {
    for (const char *segments : {"1", "4"}) {
      SCOPED_TRACE(std::string(fault) + " -s " + segments);
      StartSim({"--fault", fault});
      TempDir out;
      const ProcessResult r = Get(out.path(), {"-s", segments});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(ReadFile(out / kName) == changed) << "not the changed file";
      EXPECT_EQ(Tree(out.path()), std::vector<std::string>{kName});
      EXPECT_EQ(Count(r.err, kChangedLine), 1) << r.err;
      EXPECT_EQ(Count(r.err, "fewer connections"), 0) << r.err;
    }
  }
}

TEST_F(DownloadChanges, AFileThatChangedWhileKilledIsFetchedAgainOnTheRerun) {
  const std::string changed = Changed();
  for (const char *fault : kChangeFaults) {
    for (const char *segments : {"1", "4"}) {
      SCOPED_TRACE(std::string(fault) + " -s " + segments);
      // Slow enough that the kill comes before the first GET is cut; the
      // kill ends that GET, and so the file changes.
      StartSim({"--fault", fault, "--rate-limit", "1M"});
      TempDir out;
      const std::string control = out / (kName + ".part.ctl");
      ASSERT_TRUE(KillWhen(out.path(), {"-s", segments},
                           [&] { return HasSpans(control); }));
      const ProcessResult r = Get(out.path(), {"-s", segments});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(ReadFile(out / kName) == changed) << "not the changed file";
      EXPECT_EQ(Tree(out.path()), std::vector<std::string>{kName});
    }
  }
}

TEST_F(DownloadChanges, ARunKilledBeforeItRecordedASpanIsResumedSegmented) {
  StartSim({"--rate-limit", "1M"});
  TempDir out;
  const std::string control = out / (kName + ".part.ctl");
  ASSERT_TRUE(
      KillWhen(out.path(), {"-s", "4"}, [&] { return FileIsThere(control); }));
  const std::string text = ReadFile(control);
  ASSERT_TRUE(text.starts_with("plghost-part 2\nsize ")) << text;
  ASSERT_TRUE(DoneSpans(control).empty()) << text;

  const ProcessResult r = Get(out.path(), {"-s", "4", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(out / kName) == Whole());
  EXPECT_EQ(Tree(out.path()), std::vector<std::string>{kName});
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_GE(j.value("segments", 0), 2) << r.out;
}

TEST_F(DownloadChanges, AnOlderControlFileOverAFullSizePartPlacesNoGaps) {
  TempDir out;
  const std::string part = out / (kName + ".part");
  const std::string control = part + ".ctl";
  // Segmented and slow, so that the part is full-size with gaps when
  // killed.
  ASSERT_TRUE(KillWhen(out.path(), {"-s", "4", "--limit-rate", "512k"},
                       [&] { return HasSpans(control); }));
  ASSERT_EQ(ReadFile(part).size(), Whole().size());
  std::string text = ReadFile(control);
  ASSERT_TRUE(text.starts_with("plghost-part 2\n")) << text;
  text.replace(0, text.find('\n'), "plghost-part 1");
  WriteFile(control, text);

  const ProcessResult r = Get(out.path(), {"-s", "4"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(out / kName) == Whole()) << "not the file";
  EXPECT_EQ(Tree(out.path()), std::vector<std::string>{kName});
}

TEST_F(DownloadChanges, CutsThatKeepMovingTheFileOnNeverUseUpTheRetries) {
  const std::string name = "long.bin";
  if (!FileIsThere(*files_ / name))
    WriteFile(*files_ / name, Blob(48 * 1024 * 1024, 77));
  const std::string whole = ReadFile(*files_ / name);
  StartSim({"--fault", "cut-often"});
  for (const char *segments : {"1", "4"}) {
    SCOPED_TRACE(std::string("-s ") + segments);
    TempDir out;
    const ProcessResult r =
        Get(out.path(), {"-s", segments, "--transfer-retries", "3"},
            "http://durmelle.com/file/" + name);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(out / name) == whole) << "not the file";
    const int notices = Count(r.err, "(retry ");
    EXPECT_GT(notices, 3) << r.err;
    EXPECT_EQ(Count(r.err, "(retry 1 of 3)"), notices) << r.err;
  }
}

// The output folder on a small file system of its own.
class DiskFull : public DownloadChanges {
protected:
  void SetUp() override {
    DownloadChanges::SetUp();
    disk_ = scratch_ / "disk";
    fs::create_directory(disk_);
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      EXPECT_EQ(umount2(disk_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
    DownloadChanges::TearDown();
  }

  void Resize(const std::string &size) {
    ASSERT_EQ(mount("tmpfs", disk_.c_str(), "tmpfs", MS_REMOUNT,
                    ("size=" + size).c_str()),
              0)
        << std::strerror(errno);
  }

  std::string disk_;
  bool mounted_ = false;
};

TEST_F(DiskFull, TheWrittenSpansAreKeptForTheNextRun) {
  const std::string whole = Whole();
  for (const char *segments : {"1", "4"}) {
    SCOPED_TRACE(std::string("-s ") + segments);
    const std::string out = disk_ + "/" + segments + "/";
    fs::create_directory(out);
    const std::string part = out + kName + ".part";
    const std::string control = part + ".ctl";
    const ProcessResult full = Get(out, {"-s", segments});
    EXPECT_EQ(full.exitCode, 23) << full.err;
    ASSERT_TRUE(FileIsThere(part)) << full.err;
    const auto spans = DoneSpans(control);
    ASSERT_FALSE(spans.empty()) << ReadFile(control) << full.err;

    // A byte changed well inside a written span shows that the next run
    // keeps the spans rather than fetching them again.
    auto largest = spans.front();
    for (const auto &span : spans) {
      if (span.second - span.first > largest.second - largest.first)
        largest = span;
    }
    ASSERT_GE(largest.second - largest.first, 2 * 64 * 1024 + 1);
    const int64_t marked = (largest.first + largest.second) / 2;
    Resize("64m");
    std::string kept = ReadFile(part);
    ASSERT_GT(static_cast<int64_t>(kept.size()), marked);
    EXPECT_EQ(kept[marked], whole[marked]);
    kept[marked] = static_cast<char>(~kept[marked]);
    WriteFile(part, kept);
    std::string expected = whole;
    expected[marked] = kept[marked];

    const ProcessResult r = Get(out, {"-s", segments});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(out + kName) == expected);
    EXPECT_EQ(Tree(out), std::vector<std::string>{kName});
    fs::remove(out + kName);
    Resize("4m");
  }
}

} // namespace

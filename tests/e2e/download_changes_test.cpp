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
#include <future>
#include <memory>
#include <thread>

#include <httplib.h>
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

  // The same get, in the background; its stderr goes to Err().
  std::unique_ptr<BackgroundProcess> StartGet(const std::string &out,
                                              std::vector<std::string> extra) {
    std::vector<std::string> args = {
        PLGHOST_PATH,    "get", "--connect-to", ConnectTo(),
        "--min-segment", "64k", "-o",           out};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(kLink);
    return std::make_unique<BackgroundProcess>(args, scratch_ / "out.txt",
                                               scratch_ / "err.txt");
  }
  std::string Err() const { return ReadFile(scratch_ / "err.txt"); }

  // Waits until ready holds; false when it did not within 20 s.
  bool WaitFor(const std::function<bool()> &ready) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << Err();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Starts the same get in the background and kills it (-9) once ready
  // holds; false when it did not within 20 s.
  bool KillWhen(const std::string &out, std::vector<std::string> extra,
                const std::function<bool()> &ready) {
    const auto plghost = StartGet(out, std::move(extra));
    if (!WaitFor(ready))
      return false;
    plghost->Signal(SIGKILL);
    EXPECT_EQ(plghost->Wait(), 128 + SIGKILL);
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

// The file's first GET, made from outside plghost and left unread: the
// file changes when Release lets its client go away.
class OutsideFirstGet {
public:
  explicit OutsideFirstGet(int port) {
    httplib::Client pages("127.0.0.1", port);
    const auto page = pages.Get("/file/" + kName, {{"Host", "durmelle.com"}});
    const std::string cookie =
        page ? page->get_header_value("Set-Cookie") : std::string();
    const std::string sid = cookie.substr(0, cookie.find(';'));
    std::promise<void> started;
    std::future<void> reading = started.get_future();
    thread_ =
        std::thread([this, port, sid, started = std::move(started)]() mutable {
          httplib::Client client("127.0.0.1", port);
          client.Get("/get/" + kName + "/" + kName,
                     {{"Host", "dl.durmelle.com"}, {"Cookie", sid}},
                     [&](const char *, size_t) {
                       if (!begun_) {
                         begun_ = true;
                         started.set_value();
                       }
                       goOn_.wait();
                       return false;
                     });
          if (!begun_)
            started.set_value();
        });
    reading.wait();
  }
  ~OutsideFirstGet() { Release(); }
  OutsideFirstGet(const OutsideFirstGet &) = delete;
  OutsideFirstGet &operator=(const OutsideFirstGet &) = delete;

  bool begun() const { return begun_; }
  void Release() {
    if (!thread_.joinable())
      return;
    release_.set_value();
    thread_.join();
  }

private:
  std::promise<void> release_;
  std::shared_future<void> goOn_ = release_.get_future().share();
  bool begun_ = false;
  std::thread thread_;
};

TEST_F(DownloadChanges, AFileThatChangesMidwayIsFetchedAgainAsItIsNow) {
  const std::string changed = Changed();
  // Over one connection plghost's own first GET is cut, and the file
  // changes then. Over four, every connection would end at about the same
  // time as that first one; so the first GET is made from outside, and
  // ended while plghost's connections (slowed) are midway.
  const struct {
    std::string segments;
    bool outside;
  } runs[] = {{"1", false}, {"4", true}};
  for (const char *fault : kChangeFaults) {
    for (const auto &[segments, outside] : runs) {
      SCOPED_TRACE(std::string(fault) + " -s " + segments);
      ProcessResult r;
      TempDir out;
      if (!outside) {
        StartSim({"--fault", fault});
        r = Get(out.path(), {"-s", segments});
      } else {
        StartSim({"--fault", fault, "--rate-limit", "512k"});
        OutsideFirstGet first(sim_->port());
        ASSERT_TRUE(first.begun());
        const auto plghost = StartGet(out.path(), {"-s", segments});
        const std::string control = out / (kName + ".part.ctl");
        ASSERT_TRUE(WaitFor([&] { return HasSpans(control); }));
        first.Release();
        r.exitCode = plghost->Wait();
        r.err = Err();
      }
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(ReadFile(out / kName) == changed) << "not the changed file";
      EXPECT_EQ(Tree(out.path()), std::vector<std::string>{kName});
      EXPECT_EQ(Count(r.err, kChangedLine), 1) << r.err;
      EXPECT_EQ(Count(r.err, "fewer connections"), 0) << r.err;
    }
  }
}

TEST_F(DownloadChanges, AFileThatKeepsChangingIsGivenUp) {
  // Every answer cut halfway, and the file another when it ends: each
  // resume meets a new version, and the third ends the download. The part
  // goes too: it holds spans of the versions met, and a later run that
  // checks the bytes only where it resumes would join them.
  StartSim({"--fault", "change-always"});
  for (const std::string segments : {"1", "4"}) {
    SCOPED_TRACE("-s " + segments);
    TempDir out;
    const ProcessResult r = Get(out.path(), {"-s", segments});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(Count(r.err, kChangedLine), 2) << r.err;
    EXPECT_EQ(Count(r.err, "the file keeps changing on the server"), 1)
        << r.err;
    EXPECT_NE(r.err.find("; the partial file holds bytes of more than one "
                         "version and is removed"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Tree(out.path()), std::vector<std::string>{});
  }
}

TEST_F(DownloadChanges, AFileThatChangedWhileKilledIsFetchedAgainOnTheRerun) {
  const std::string changed = Changed();
  // Slow enough that the control file records spans (every second) long
  // before the first GET is cut, or ends at its span's end; the kill ends
  // that GET, and so the file changes. With an ETag, If-Range answers the
  // rerun with the whole file (APartOfAFileThatChangedStartsOver); here
  // the rerun must notice the change itself.
  const struct {
    std::string segments, rate;
  } runs[] = {{"1", "2M"}, {"4", "512k"}};
  for (const char *fault : {"change-midway-dated", "change-midway-bare"}) {
    for (const auto &[segments, rate] : runs) {
      SCOPED_TRACE(std::string(fault) + " -s " + segments);
      StartSim({"--fault", fault, "--rate-limit", rate});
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

TEST_F(DownloadChanges, CutsThatOnlyBringBytesAgainUseUpTheRetries) {
  // Every answer starts over from the first byte and is cut at the same
  // place: only the first cut moves the file on.
  StartSim({"--fault", "cut-from-start"});
  for (const char *segments : {"1", "4"}) {
    SCOPED_TRACE(std::string("-s ") + segments);
    TempDir out;
    const ProcessResult r =
        Get(out.path(), {"-s", segments, "--transfer-retries", "2"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(Count(r.err, "(retry "), 2) << r.err;
    EXPECT_EQ(Count(r.err, "resuming at once (retry 1 of 2)"), 1) << r.err;
    EXPECT_EQ(Count(r.err, "resuming in 2 s (retry 2 of 2)"), 1) << r.err;
    EXPECT_NE(r.err.find("the partial file is kept as"), std::string::npos)
        << r.err;
    EXPECT_EQ(Tree(out.path()),
              (std::vector<std::string>{kName + ".part", kName + ".part.ctl"}));
  }
}

TEST_F(DownloadChanges, ASizeOnlyARangeTellsIsTheSizeTheFileMustReach) {
  // The first answer has no length and is cut; the ranges asked after it
  // bring 1 MiB at most, and their Content-Range names the size. The end
  // of one of them is not the end of the file.
  StartSim({"--fault", "sizeless"});
  for (const char *segments : {"1", "4"}) {
    SCOPED_TRACE(std::string("-s ") + segments);
    TempDir out;
    const ProcessResult r = Get(out.path(), {"-s", segments});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(out / kName) == ReadFile(*files_ / kName)) << r.err;
    EXPECT_EQ(Tree(out.path()), std::vector<std::string>{kName});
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

// Over one connection the part grows as bytes come, until the disk is
// full.
TEST_F(DiskFull, TheWrittenSpansAreKeptForTheNextRun) {
  const std::string whole = Whole();
  const std::string part = disk_ + "/" + kName + ".part";
  const std::string control = part + ".ctl";
  const ProcessResult full = Get(disk_, {"-s", "1"});
  EXPECT_EQ(full.exitCode, 23) << full.err;
  EXPECT_EQ(Count(full.err, "the partial file is kept as " + part), 1)
      << full.err;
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

  const ProcessResult r = Get(disk_, {"-s", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(disk_ + "/" + kName) == expected);
  EXPECT_EQ(Tree(disk_), std::vector<std::string>{kName});
}

// Over several connections the part is reserved at the file's full size
// first: a disk too small for it fails before a byte is written, and
// leaves nothing that a rerun would take for a resumable part.
TEST_F(DiskFull, ASegmentedPartThatDoesNotFitIsRefusedAtOnce) {
  const ProcessResult full = Get(disk_, {"-s", "4"});
  EXPECT_EQ(full.exitCode, 23) << full.err;
  EXPECT_EQ(Count(full.err, "no room for "), 1) << full.err;
  EXPECT_EQ(Count(full.err, "kept"), 0) << full.err;
  EXPECT_EQ(Tree(disk_), std::vector<std::string>{});

  Resize("64m");
  const ProcessResult r = Get(disk_, {"-s", "4"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(disk_ + "/" + kName) == Whole());
  EXPECT_EQ(Tree(disk_), std::vector<std::string>{kName});
}

} // namespace

// Downloads cut short and taken up again: the part a cut leaves, servers
// that drop, refuse ranges or let links expire, parts that belong to
// another file, and runs stopped or killed midway.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "plghost_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

TEST_F(Plghost, InterruptedDownloadLeavesOnlyAPartFile) {
  StartSim({"--fault", "truncate-downloads"});
  TempDir out;
  const ProcessResult cut =
      Run({"get", "--transfer-retries", "0", "-o", out.path(),
           "http://durmelle.com/file/archive.bin"});
  EXPECT_EQ(cut.exitCode, 3) << cut.err;
  EXPECT_NE(cut.err.find("download interrupted"), std::string::npos) << cut.err;
  EXPECT_FALSE(FileIsThere(out / "archive.bin"));
  const std::string part = ReadFile(out / "archive.bin.part");
  const std::string whole = ReadFile(*files_ / "archive.bin");
  EXPECT_GT(part.size(), 0u);
  EXPECT_LT(part.size(), whole.size());
  EXPECT_EQ(part, whole.substr(0, part.size()));

  // Against a sound server the next run resumes the part to the whole file.
  StartSim({});
  const ProcessResult resumed =
      Run({"get", "-o", out.path(), "http://durmelle.com/file/archive.bin"});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(ReadFile(out / "archive.bin"), whole);
  EXPECT_FALSE(FileIsThere(out / "archive.bin.part"));
}

TEST_F(Plghost, FlakyServersStillGiveTheWholeFile) {
  const std::string whole = ReadFile(*files_ / "archive.bin");
  const struct {
    std::string fault, link;
    std::vector<std::string> args;
    int exitCode;
    std::string errLine; // a line of stderr, whole or its start
    bool saved;          // the whole file, or else a part of it kept
  } cases[] = {
      {"flaky-downloads",
       "http://durmelle.com/file/archive.bin",
       {},
       0,
       "plghost: http://durmelle.com/file/archive.bin: download interrupted: "
       "transfer closed with 1572873 bytes remaining to read; resuming at "
       "once (retry 1 of 5)",
       true},
      // Every cut brought more of the file, so one retry each is enough.
      {"flaky-downloads",
       "http://durmelle.com/file/archive.bin",
       {"--transfer-retries", "1"},
       0,
       "plghost: http://durmelle.com/file/archive.bin: download interrupted: "
       "transfer closed with 405507 bytes remaining to read; resuming at once "
       "(retry 1 of 1)",
       true},
      {"flaky-downloads",
       "http://durmelle.com/file/archive.bin",
       {"--transfer-retries", "0"},
       3,
       "plghost: http://durmelle.com/file/archive.bin: download interrupted: "
       "transfer closed with 1572873 bytes remaining to read; the partial file "
       "is kept as ",
       false},
      // Ranges answered with the whole file, or from elsewhere: the part
      // starts over rather than join two pieces that do not fit.
      {"ignore-range", "http://durmelle.com/file/archive.bin", {}, 0, "", true},
      {"wrong-range", "http://durmelle.com/file/archive.bin", {}, 0, "", true},
      // A direct link good for one request: resolved again (a new captcha),
      // and the part goes on.
      {"expiring-links",
       "http://kalvora.com/file/archive.bin",
       {},
       0,
       "plghost: http://kalvora.com/file/archive.bin: HTTP status 403 on "
       "resuming: the direct link expired; resolving the link again",
       true},
      {"busy-503",
       "http://tessivo.ru/download/archive.bin",
       {},
       0,
       "plghost: TessivoLink: http://tessivo.ru/download/archive.bin: HTTP "
       "status 503; trying again in 1 s, as the server asked (retry 1 of 5)",
       true},
      {"no-head", "http://durmelle.com/file/archive.bin", {}, 0, "", true},
      {"head-size", "http://durmelle.com/file/archive.bin", {}, 0, "", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    StartSim({"--fault", c.fault});
    TempDir out;
    std::vector<std::string> args = {"get", "--captcha-cmd", Answerer({kCode}),
                                     "-o", out.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.link);
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (!c.errLine.empty()) {
      EXPECT_NE(("\n" + r.err).find("\n" + c.errLine), std::string::npos)
          << r.err;
    }
    if (c.saved) {
      EXPECT_EQ(r.out, out / "archive.bin\n");
      EXPECT_TRUE(ReadFile(out / "archive.bin") == whole);
      EXPECT_EQ(Tree(out.path()), std::vector<std::string>{"archive.bin"});
    } else {
      const std::string part = ReadFile(out / "archive.bin.part");
      EXPECT_GT(part.size(), 0u);
      EXPECT_TRUE(part == whole.substr(0, part.size()));
      EXPECT_FALSE(FileIsThere(out / "archive.bin"));
    }
  }
}

TEST_F(Plghost, AStalePartNeverJoinsAnotherFile) {
  // A run cut short leaves a part and its control file.
  TempDir files;
  const std::string old = Blob(1024 * 1024 + 5, 11);
  const std::string current = Blob(1024 * 1024 + 5, 12);
  const std::string link = "http://durmelle.com/file/data.bin";
  const auto serve = [&](const std::string &content,
                         std::vector<std::string> fault) {
    WriteFile(files / "data.bin", content);
    std::vector<std::string> args = {"--port", "0", "--files", files.path()};
    args.insert(args.end(), fault.begin(), fault.end());
    sim_ = std::make_unique<SimProcess>(PLGSIM_PATH, args);
  };
  const struct {
    std::string name;
    std::string part;               // left in the output folder
    std::string control;            // its control file; empty: none
    std::vector<std::string> fault; // how the server misbehaves
  } cases[] = {
      // Another file's part, not one of ours: no control file.
      {"no control file", std::string(1000, 'x'), "", {}},
      // Of an older version of the file, as long as the new one.
      {"another version",
       old,
       "plghost-part 1\nsize 1048581\netag \"old\"\n",
       {}},
      // Longer than the file.
      {"longer", current + "tail", "plghost-part 1\nsize 1048585\n", {}},
      // Whole already, with a server that refuses HEAD: "nothing after
      // the end" completes it.
      {"complete", current, "", {"--fault", "no-head"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    serve(current, c.fault);
    WriteFile(out / "data.bin.part", c.part);
    std::string control = c.control;
    if (c.name == "complete") {
      // The control file a first run made, validators and all.
      const ProcessResult first =
          Run({"get", "--transfer-retries", "0", "-o", out.path(), link});
      ASSERT_EQ(first.exitCode, 0) << first.err;
      fs::rename(out / "data.bin", out / "data.bin.part");
      control = "plghost-part 1\nsize 1048581\n";
    }
    if (!control.empty())
      WriteFile(out / "data.bin.part.ctl", control);
    const ProcessResult r = Run({"get", "-o", out.path(), link});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(out / "data.bin") == current);
    EXPECT_EQ(Tree(out.path()), std::vector<std::string>{"data.bin"});
  }

  // The file changes between two runs: the second starts over.
  TempDir out;
  serve(old, {"--fault", "truncate-downloads"});
  EXPECT_EQ(
      Run({"get", "--transfer-retries", "0", "-o", out.path(), link}).exitCode,
      3);
  ASSERT_TRUE(FileIsThere(out / "data.bin.part.ctl"));
  serve(current, {});
  const ProcessResult r = Run({"get", "-o", out.path(), link});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(out / "data.bin") == current);
}

// Waits until the file at path holds at least one byte; false after 20 s.
bool Grows(const std::string &path) {
  for (int i = 0; i < 400; ++i) {
    std::error_code error;
    if (fs::file_size(path, error) > 0 && !error)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(Plghost, StoppedOrKilledMidwayTheNextRunFinishes) {
  const std::string whole = ReadFile(*files_ / "archive.bin");
  const std::string link = "http://durmelle.com/file/archive.bin";
  const struct {
    int signal, exitCode;
    std::string line;
  } cases[] = {
      {SIGINT, 130,
       "plghost: stopped by SIGINT; what arrived is kept in the .part files "
       "for a later run\n"},
      {SIGTERM, 143,
       "plghost: stopped by SIGTERM; what arrived is kept in the .part files "
       "for a later run\n"},
      {SIGKILL, 128 + SIGKILL, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.signal);
    StartSim({"--fault", "slow-downloads"});
    TempDir out, tmp;
    {
      BackgroundProcess plghost({"/usr/bin/env", "TMPDIR=" + tmp.path(),
                                 PLGHOST_PATH, "get", "--connect-to",
                                 ConnectTo(), "-o", out.path(), link},
                                scratch_ / "out.txt", scratch_ / "err.txt");
      ASSERT_TRUE(Grows(out / "archive.bin.part"));
      plghost.Signal(c.signal);
      EXPECT_EQ(plghost.Wait(), c.exitCode);
    }
    if (!c.line.empty()) {
      EXPECT_EQ(ReadFile(scratch_ / "err.txt"), c.line);
      // The private work folder went with it.
      EXPECT_TRUE(fs::is_empty(tmp.path()));
    }
    const std::string part = ReadFile(out / "archive.bin.part");
    EXPECT_GT(part.size(), 0u);
    EXPECT_TRUE(part == whole.substr(0, part.size()));

    StartSim({});
    const ProcessResult next = Run({"get", "-o", out.path(), link});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_TRUE(ReadFile(out / "archive.bin") == whole);
    EXPECT_EQ(Tree(out.path()), std::vector<std::string>{"archive.bin"});
  }
}

} // namespace

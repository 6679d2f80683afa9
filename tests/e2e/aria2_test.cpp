// plghost handing the resolved links to a real aria2c (Debian's), which
// fetches them from plgsim: GIDs, --wait, plghost's file names, the
// session's cookies, RPC failures, aria2's errors and the secret.
#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "aria2_daemon.h"
#include "plghost_fixture.h"
#include "process.h"

namespace {

using namespace e2e;

// get --downloader aria2 against a real aria2c, started per test with its
// RPC on a free loopback port and a random secret, and plgsim as its HTTP
// proxy, so that it reaches the simulated download hosts (whose session
// check proves the cookie header).
class Aria2Handoff : public Plghost {
protected:
  void SetUp() override {
    if (!Aria2Installed())
      GTEST_SKIP() << "aria2c is not installed (scripts/deps test installs it)";
    Plghost::SetUp();
    StartAria2();
  }

  // aria2c through the current plgsim; extra options after the others.
  void StartAria2(const std::vector<std::string> &extra = {}) {
    aria2_.reset();
    aria2_ = std::make_unique<Aria2Daemon>(aria2Dir_.path(), sim_->port(),
                                           scratch_.path(), extra);
    secret_ = aria2_->secret();
    port_ = aria2_->port();
  }

  std::string RpcUrl() const { return aria2_->RpcUrl(); }

  nlohmann::json Call(const std::string &method, nlohmann::json params) {
    return aria2_->Call(method, std::move(params));
  }

  // aria2's status of gid once it has ended the download (or after 60 s).
  nlohmann::json WaitForEnd(const std::string &gid) {
    nlohmann::json status;
    for (int i = 0; i < 600; ++i) {
      status = Call("aria2.tellStatus", {gid});
      const std::string state = status.value("status", "");
      if (state != "active" && state != "waiting" && state != "paused")
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
  }

  // get handing the links to rpc (this test's aria2c unless given).
  ProcessResult Get(std::vector<std::string> args,
                    const std::string &rpc = "") {
    args.insert(args.begin(), {"get", "--downloader", "aria2", "--aria2-rpc",
                               rpc.empty() ? RpcUrl() : rpc});
    return Run(args);
  }

  std::string secret_;
  int port_ = 0;
  TempDir aria2Dir_; // aria2's own default folder: nothing may land there
  std::unique_ptr<Aria2Daemon> aria2_;
};

TEST_F(Aria2Handoff, WithoutWaitTheGidIsPrintedAndAria2HoldsTheDownload) {
  TempDir out;
  // The secret from the environment, as the help advises.
  setenv("PLGHOST_ARIA2_SECRET", secret_.c_str(), 1);
  const ProcessResult r =
      Get({"--captcha-cmd", Answerer({kCode}), "-o", out.path(),
           "http://kalvora.com/file/archive.bin"});
  unsetenv("PLGHOST_ARIA2_SECRET");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::smatch gid;
  ASSERT_TRUE(std::regex_match(r.out, gid, std::regex("([0-9a-f]{16})\n")))
      << r.out;
  const nlohmann::json status = WaitForEnd(gid[1]);
  ASSERT_EQ(status.value("status", ""), "complete") << status.dump();
  EXPECT_EQ(status["files"][0]["path"], out / "archive.bin");
  EXPECT_TRUE(ReadFile(out / "archive.bin") ==
              ReadFile(*files_ / "archive.bin"));
  EXPECT_TRUE(fs::is_empty(aria2Dir_.path()));
}

TEST_F(Aria2Handoff, WaitBringsEachFileUnderPlghostsName) {
  TempDir out;
  const ProcessResult r =
      Get({"--aria2-secret", secret_, "--wait", "--json", "--captcha-cmd",
           Answerer({kCode}), "-o", out.path(),
           "http://kalvora.com/file/archive.bin",
           // Offered as ".profile": plghost's name is "profile".
           "http://durmelle.com/file/hostile-dotname"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  const std::string names[] = {"archive.bin", "profile"};
  for (const std::string &name : names) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << r.out;
    const nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(j["status"], "downloaded") << line;
    EXPECT_EQ(j["file"], out / name) << line;
    EXPECT_EQ(j["exit_code"], 0) << line;
    EXPECT_TRUE(
        std::regex_match(j.value("aria2_gid", ""), std::regex("[0-9a-f]{16}")))
        << line;
  }
  EXPECT_EQ(Tree(out.path()),
            (std::vector<std::string>{"archive.bin", "profile"}));
  EXPECT_TRUE(ReadFile(out / "archive.bin") ==
              ReadFile(*files_ / "archive.bin"));
  EXPECT_EQ(ReadFile(out / "profile"),
            "a file that wants to be a hidden one\n");
}

TEST_F(Aria2Handoff, RpcFailuresExit3AndNeverShowTheSecret) {
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/jsonrpc";
  const std::string link = "http://durmelle.com/file/notes.txt";
  const struct {
    std::string rpc, secret;
    std::string message; // the start of the line after the link
  } cases[] = {
      {"", "wrong-" + secret_,
       "cannot hand the link to aria2: aria2 refused aria2.addUri: "
       "Unauthorized (a wrong or missing secret: --aria2-secret or "
       "PLGHOST_ARIA2_SECRET)"},
      {closed, secret_,
       "cannot hand the link to aria2: cannot reach "
       "aria2's RPC at " +
           closed + ": "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    TempDir out;
    const ProcessResult text =
        Get({"-v", "--aria2-secret", c.secret, "-o", out.path(), link}, c.rpc);
    EXPECT_EQ(text.exitCode, 3);
    EXPECT_EQ(text.out, "");
    EXPECT_TRUE(text.err.find("plghost: " + link + ": " + c.message) !=
                std::string::npos)
        << text.err;
    const ProcessResult json = Get(
        {"--json", "--aria2-secret", c.secret, "-o", out.path(), link}, c.rpc);
    EXPECT_EQ(json.exitCode, 3);
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["status"], "handoff_failed");
    EXPECT_EQ(j["exit_code"], 3);
    EXPECT_TRUE(j["message"].get<std::string>().starts_with(c.message));
    for (const std::string &shown : {text.out, text.err, json.out, json.err})
      EXPECT_EQ(shown.find(secret_), std::string::npos) << shown;
    EXPECT_TRUE(fs::is_empty(out.path()));
  }
}

TEST_F(Aria2Handoff, WhatAria2CannotGetExitsByItsErrorCode) {
  const struct {
    std::vector<std::string> fault;
    std::string outUnder; // a regular file, to make the folder impossible
    int exitCode;
    std::string message;
  } cases[] = {
      // The direct link works once: aria2's first GET is cut, its next
      // ones get 403.
      {{"--fault", "expiring-links"},
       "",
       3,
       "(aria2 error 22: bad or unexpected HTTP response; GID "},
      {{}, "file", 23, "(aria2 error 18: could not create the directory; GID "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    StartSim(c.fault);
    StartAria2();
    TempDir root;
    std::string out = root.path();
    if (!c.outUnder.empty()) {
      WriteFile(root / c.outUnder, "");
      out = root / c.outUnder + "/sub";
    }
    const ProcessResult r = Get({"--aria2-secret", secret_, "--wait", "-o", out,
                                 "http://durmelle.com/file/archive.bin"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Matches("plghost: http://durmelle.com/file/archive.bin: "
                        "aria2: * " +
                            c.message + "*\n",
                        r.err))
        << r.err;
  }
}

TEST_F(Aria2Handoff, StoppedWaitingLeavesTheDownloadToAria2) {
  // Slow enough to be stopped midway.
  StartAria2({"--max-overall-download-limit=256K"});
  TempDir out;
  BackgroundProcess plghost(
      {PLGHOST_PATH, "get", "--connect-to", ConnectTo(), "--downloader",
       "aria2", "--aria2-rpc", RpcUrl(), "--aria2-secret", secret_, "--wait",
       "-o", out.path(), "http://durmelle.com/file/archive.bin"},
      scratch_ / "out.txt", scratch_ / "err.txt");
  std::string gid;
  for (int i = 0; i < 200 && gid.empty(); ++i) {
    const nlohmann::json active =
        Call("aria2.tellActive", {nlohmann::json::array({"gid"})});
    if (active.is_array() && !active.empty())
      gid = active[0]["gid"];
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(gid.empty()) << ReadFile(scratch_ / "err.txt");

  // The secret was taken from the command line, which ps shows to all.
  std::string commandLine =
      ReadFile("/proc/" + std::to_string(plghost.pid()) + "/cmdline");
  std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
  EXPECT_NE(commandLine.find("--aria2-secret"), std::string::npos)
      << commandLine;
  EXPECT_EQ(commandLine.find(secret_), std::string::npos) << commandLine;

  plghost.Signal(SIGINT);
  EXPECT_EQ(plghost.Wait(), 130);
  EXPECT_EQ(ReadFile(scratch_ / "err.txt"),
            "plghost: http://durmelle.com/file/archive.bin: stopped waiting; "
            "aria2 goes on with the download, GID " +
                gid +
                "\nplghost: stopped by SIGINT; aria2 goes on with the "
                "downloads handed to it\n");
  EXPECT_EQ(ReadFile(scratch_ / "out.txt"), "");
  EXPECT_EQ(Call("aria2.tellStatus", {gid, {"status"}}).value("status", ""),
            "active");
}

} // namespace

// serve handing its links to a real aria2c (Debian's): a download the
// daemon forgets, as it does when it is started again, is resolved again
// once, and fails the second time.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "process.h"
#include "serve_fixture.h"

namespace e2e {
namespace {

class ServeAria2 : public Serve {
protected:
  void SetUp() override {
    if (RunProcess({"aria2c", "--version"}).exitCode != 0)
      GTEST_SKIP() << "aria2c is not installed (scripts/deps test installs it)";
    // Slow enough for the download to be under way when it is forgotten.
    StartSim({"--rate-limit", "256k"});
    std::random_device random;
    for (int i = 0; i < 24; ++i)
      secret_ += "0123456789abcdef"[random() % 16];
    // The free port may be taken before aria2c binds it: then another.
    for (int attempt = 0; attempt < 3 && !aria2_; ++attempt) {
      port_ = UnusedLoopbackPort();
      StartAria2();
    }
    ASSERT_TRUE(aria2_) << ReadFile(scratch_ / "aria2.err");
  }

  // aria2c on port_, through the current plgsim; aria2_ stays empty when
  // its RPC does not answer.
  void StartAria2() {
    aria2_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{
            "aria2c", "--enable-rpc",
            "--rpc-listen-port=" + std::to_string(port_),
            "--rpc-listen-all=false", "--rpc-secret=" + secret_,
            "--dir=" + aria2Dir_.path(),
            "--all-proxy=http://127.0.0.1:" + std::to_string(sim_->port()),
            "--no-conf", "--quiet",
            "--stop-with-process=" + std::to_string(getpid())},
        scratch_ / "aria2.out", scratch_ / "aria2.err");
    for (int i = 0; i < 100 && !Answers(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!Answers())
      aria2_.reset();
  }

  // A daemon started again knows none of its downloads.
  void RestartAria2() {
    aria2_->Signal(SIGKILL);
    aria2_->Wait();
    aria2_.reset();
    StartAria2();
    ASSERT_TRUE(aria2_) << "aria2c did not start again on port " << port_;
  }

  bool Answers() { return Call("aria2.getVersion", json::array()).is_object(); }

  std::string RpcUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/jsonrpc";
  }

  // A call of aria2's RPC from the test: its result, null when it fails.
  json Call(const std::string &method, json params) {
    params.insert(params.begin(), "token:" + secret_);
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(2);
    const auto response = client.Post("/jsonrpc",
                                      json{{"jsonrpc", "2.0"},
                                           {"id", "t"},
                                           {"method", method},
                                           {"params", params}}
                                          .dump(),
                                      "application/json");
    if (!response || response->status != 200)
      return nullptr;
    const json reply = json::parse(response->body, nullptr, false);
    return reply.is_object() ? reply.value("result", json()) : nullptr;
  }

  std::unique_ptr<ServeProcess> StartAria2Serve() {
    const std::string secrets = scratch_ / "aria2-secret";
    WriteFile(secrets, secret_ + "\n");
    chmod(secrets.c_str(), 0600);
    return StartServe({"--downloader", "aria2", "--aria2-rpc", RpcUrl(),
                       "--aria2-secret-file", secrets});
  }

  std::string secret_;
  int port_ = 0;
  TempDir aria2Dir_;
  std::unique_ptr<BackgroundProcess> aria2_;
};

TEST_F(ServeAria2, AForgottenDownloadIsResolvedAgainOnceThenFails) {
  auto serve = StartAria2Serve();
  const std::vector<int64_t> ids =
      serve->Add({"http://durmelle.com/file/archive.bin"});
  ASSERT_EQ(ids.size(), 1u);
  const auto handed = [](const json &link) {
    return link["state"] == "downloading" && link["gid"].is_string();
  };
  const json first = serve->WaitFor(ids[0], handed);
  EXPECT_EQ(first["daemon"], RpcUrl());
  const std::string gid = first["gid"];
  ASSERT_EQ(Call("aria2.tellStatus", {gid, {"status"}}).value("status", ""),
            "active");
  RestartAria2();

  const std::string again = "aria2 no longer knows the download " + gid +
                            "; resolving the link again";
  const json second = serve->WaitFor(ids[0], [&](const json &link) {
    return handed(link) && link["gid"] != gid;
  });
  EXPECT_EQ(second["message"], again);
  EXPECT_EQ(second["daemon"], RpcUrl());
  const std::string gid2 = second["gid"];
  RestartAria2();

  const json failed = serve->WaitFor(
      ids[0], [](const json &link) { return link["state"] == "failed"; });
  EXPECT_EQ(failed["error"], "aria2 no longer knows the download " + gid2);
  const json list = serve->Get("/api/links");
  ASSERT_EQ(list["daemons"].size(), 1u);
  EXPECT_EQ(list["daemons"][0], (json{{"rpc", RpcUrl()},
                                      {"active", 0},
                                      {"limit", 5},
                                      {"answering", true}}));
  // Nothing of the secret in what serve shows.
  EXPECT_EQ(list.dump().find(secret_), std::string::npos);
  EXPECT_EQ(serve->err().find(secret_), std::string::npos);
}

} // namespace
} // namespace e2e

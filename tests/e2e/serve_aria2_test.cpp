// serve handing its links to a real aria2c (Debian's): a download the
// daemon forgets, as it does when it is started again, is resolved again
// once, and fails the second time.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "aria2_daemon.h"
#include "serve_fixture.h"

namespace e2e {
namespace {

class ServeAria2 : public Serve {
protected:
  void SetUp() override {
    if (!Aria2Installed())
      GTEST_SKIP() << "aria2c is not installed (scripts/deps test installs it)";
    // Slow enough for the download to be under way when it is forgotten.
    StartSim({"--rate-limit", "256k"});
    aria2_ = std::make_unique<Aria2Daemon>(aria2Dir_.path(), sim_->port(),
                                           scratch_.path());
  }

  std::string RpcUrl() const { return aria2_->RpcUrl(); }
  json Call(const std::string &method, json params) {
    return aria2_->Call(method, std::move(params));
  }

  std::unique_ptr<ServeProcess> StartAria2Serve() {
    const std::string secrets = scratch_ / "aria2-secret";
    WriteFile(secrets, aria2_->secret() + "\n");
    chmod(secrets.c_str(), 0600);
    return StartServe({"--downloader", "aria2", "--aria2-rpc", RpcUrl(),
                       "--aria2-secret-file", secrets});
  }

  TempDir aria2Dir_;
  std::unique_ptr<Aria2Daemon> aria2_;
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
  aria2_->Restart();

  const std::string again = "aria2 no longer knows the download " + gid +
                            "; resolving the link again";
  const json second = serve->WaitFor(ids[0], [&](const json &link) {
    return handed(link) && link["gid"] != gid;
  });
  EXPECT_EQ(second["message"], again);
  EXPECT_EQ(second["daemon"], RpcUrl());
  const std::string gid2 = second["gid"];
  aria2_->Restart();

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
  EXPECT_EQ(list.dump().find(aria2_->secret()), std::string::npos);
  EXPECT_EQ(serve->err().find(aria2_->secret()), std::string::npos);
}

} // namespace
} // namespace e2e

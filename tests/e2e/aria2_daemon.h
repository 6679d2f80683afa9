// A real aria2c (Debian's) for a test: its JSON-RPC on a free loopback
// port behind a random secret, its own --dir, plgsim as its HTTP proxy so
// that it reaches the simulated download hosts, and a client of its RPC.
#ifndef PLG_TESTS_E2E_ARIA2_DAEMON_H
#define PLG_TESTS_E2E_ARIA2_DAEMON_H

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.h"

namespace e2e {

inline std::string RandomHex(size_t length) {
  std::random_device random;
  std::string text;
  while (text.size() < length)
    text += "0123456789abcdef"[random() % 16];
  return text;
}

inline bool Aria2Installed() {
  return RunProcess({"aria2c", "--version"}).exitCode == 0;
}

class Aria2Daemon {
public:
  // Throws when its RPC does not answer.
  Aria2Daemon(const std::filesystem::path &dir, int proxyPort,
              const std::filesystem::path &scratch,
              const std::vector<std::string> &extra = {})
      : secret_(RandomHex(24)), dir_(dir), proxyPort_(proxyPort),
        extra_(extra) {
    std::filesystem::create_directories(dir);
    const std::string name = "aria2-" + std::to_string(++started_);
    out_ = scratch / (name + ".out");
    err_ = scratch / (name + ".err");
    // The free port may be taken before aria2c binds it: then another.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (Start(UnusedLoopbackPort()))
        return;
    }
    Unanswered();
  }

  // Killed and started again on its port and secret: it knows none of
  // its downloads then, as a daemon restarted without a session.
  void Restart() {
    process_->Signal(SIGKILL);
    process_->Wait();
    if (!Start(port_))
      Unanswered();
  }

  int port() const { return port_; }
  const std::string &secret() const { return secret_; }
  const std::filesystem::path &dir() const { return dir_; }
  BackgroundProcess &process() { return *process_; }
  std::string RpcUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/jsonrpc";
  }

  // A call of its RPC: the result, null when the call fails.
  nlohmann::json Call(const std::string &method, nlohmann::json params) {
    params.insert(params.begin(), "token:" + secret_);
    const nlohmann::json request = {{"jsonrpc", "2.0"},
                                    {"id", "test"},
                                    {"method", method},
                                    {"params", params}};
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(2);
    client.set_read_timeout(5);
    const auto response =
        client.Post("/jsonrpc", request.dump(), "application/json");
    if (!response || response->status != 200)
      return nullptr;
    const auto reply = nlohmann::json::parse(response->body, nullptr, false);
    return reply.is_object() ? reply.value("result", nlohmann::json())
                             : nullptr;
  }

private:
  // aria2c on port; whether its RPC answers.
  bool Start(int port) {
    process_.reset();
    port_ = port;
    std::vector<std::string> args = {
        "aria2c", "--enable-rpc", "--rpc-listen-port=" + std::to_string(port_),
        "--rpc-listen-all=false", "--rpc-secret=" + secret_,
        "--dir=" + dir_.string(),
        "--all-proxy=http://127.0.0.1:" + std::to_string(proxyPort_),
        "--no-conf", "--quiet",
        // Ends with this test program, however that ends.
        "--stop-with-process=" + std::to_string(getpid())};
    args.insert(args.end(), extra_.begin(), extra_.end());
    process_ =
        std::make_unique<BackgroundProcess>(args, out_.string(), err_.string());
    for (int i = 0; i < 100; ++i) {
      if (Call("aria2.getVersion", nlohmann::json::array()).is_object())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  [[noreturn]] void Unanswered() {
    std::ifstream in(err_);
    throw std::runtime_error(
        "aria2c's RPC does not answer: " +
        std::string(std::istreambuf_iterator<char>(in), {}));
  }

  inline static int started_ = 0;
  std::string secret_;
  std::filesystem::path dir_, out_, err_;
  int proxyPort_ = 0;
  std::vector<std::string> extra_;
  int port_ = 0;
  std::unique_ptr<BackgroundProcess> process_;
};

} // namespace e2e

#endif

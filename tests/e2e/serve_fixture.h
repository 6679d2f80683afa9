// plghost serve started in the background on the test's own state and
// output folders, against the suite's plgsim, and a client of its API that
// waits for links and answers their captchas as the page does.
#ifndef PLG_TESTS_E2E_SERVE_FIXTURE_H
#define PLG_TESTS_E2E_SERVE_FIXTURE_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "plghost_fixture.h"

namespace e2e {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// plghost serve running in the background, and a client of its API.
class ServeProcess {
public:
  // Returns only once the address line has been read, so port(), token() and client() are ready
  // for use from then on. It throws if the first line is anything else or has not come within 30
  // seconds.
  ServeProcess(const std::vector<std::string> &args, const fs::path &scratch)
      : out_(scratch / ("serve-out-" + std::to_string(++started_))),
        err_(scratch / ("serve-err-" + std::to_string(started_))) {
    // env drops PLGHOST_PLUGINS from the environment and points the XDG folders into scratch, so
    // settings of whoever runs the tests stay out of it.
    std::vector<std::string> argv = {
        "/usr/bin/env",
        "-u",
        "PLGHOST_PLUGINS",
        "XDG_CONFIG_HOME=" + (scratch / "config").string(),
        "XDG_DATA_HOME=" + (scratch / "data").string(),
        PLGHOST_PATH,
        "serve"};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<BackgroundProcess>(argv, out_, err_);
    // The first line, the address with the token, once it listens.
    const auto until = Clock::now() + std::chrono::seconds(30);
    std::smatch m;
    for (;;) {
      std::ifstream in(out_);
      std::string line;
      if (std::getline(in, line) && in.good()) {
        static const std::regex address(
            R"(http://127\.0\.0\.1:(\d+)/[?#]token=([0-9a-f]{64}))");
        if (!std::regex_match(line, m, address))
          throw std::runtime_error("plghost serve printed: " + line);
        // The matches in m point into line, which ends with this round of the loop, so both are
        // copied out here.
        port_ = std::stoi(m[1]);
        token_ = m[2];
        break;
      }
      if (Clock::now() > until)
        throw std::runtime_error("plghost serve printed no address: " +
                                 ReadFile(err_));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(std::chrono::seconds(30));
  }

  int port() const { return port_; }
  const std::string &token() const { return token_; }
  std::string err() const { return ReadFile(err_); }
  BackgroundProcess &process() { return *process_; }

  // The token printed at the start, even after the server has been given a new one.
  httplib::Headers Auth() const {
    return {{"Authorization", "Bearer " + token_}};
  }
  httplib::Client &client() { return *client_; }

  // For answers that have to be 200. A test of another status goes through Post or client(), which
  // hand back the result unjudged.
  json Get(const std::string &path) {
    const auto res = client_->Get(path.c_str(), Auth());
    if (!res || res->status != 200)
      throw std::runtime_error("GET " + path + " failed");
    return json::parse(res->body);
  }
  httplib::Result Post(const std::string &path, const json &body) {
    return client_->Post(path.c_str(), Auth(), body.dump(), "application/json");
  }
  // The ids come in the order of the server's answer. Blank links are skipped there, so there can
  // be fewer ids than links.
  std::vector<int64_t> Add(const std::vector<std::string> &links) {
    const auto res = Post("/api/links", {{"links", links}});
    if (!res || res->status != 201)
      throw std::runtime_error("adding links failed");
    const json added = json::parse(res->body);
    std::vector<int64_t> ids;
    for (const json &link : added["links"])
      ids.push_back(link["id"]);
    return ids;
  }
  json Link(int64_t id) { return Get("/api/links/" + std::to_string(id)); }

  // Polls the link until ready says it is; the link then.
  json WaitFor(int64_t id, const std::function<bool(const json &)> &ready) {
    const auto until = Clock::now() + std::chrono::seconds(90);
    for (;;) {
      json link = Link(id);
      if (ready(link))
        return link;
      // Looked at only after ready has said no, so a link that gets there on the last poll still
      // counts.
      if (Clock::now() > until)
        throw std::runtime_error("the link did not get there: " + link.dump() +
                                 "\n" + err());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  json WaitForCaptcha(int64_t id) {
    return WaitFor(id, [](const json &link) {
      return link["state"] == "captcha" && !link["captcha"].is_null();
    });
  }
  httplib::Result Answer(int64_t id, const json &captcha,
                         const std::string &code) {
    return Post("/api/links/" + std::to_string(id) + "/captcha",
                {{"id", captcha["id"]}, {"code", code}});
  }

  // Polls until every link of ids is done or failed, answering each
  // captcha with code (when given); the links as they ended.
  std::vector<json> WaitForEnd(const std::vector<int64_t> &ids,
                               const std::string &code,
                               int *captchas = nullptr) {
    // The links are collected anew each round, in the order of ids, so those returned were all
    // seen ended in one round. With an empty code no captcha is answered, and a link that waits
    // for one runs into the deadline and throws.
    const auto until = Clock::now() + std::chrono::seconds(90);
    for (;;) {
      std::vector<json> links;
      bool ended = true;
      for (const int64_t id : ids) {
        json link = Link(id);
        const std::string state = link["state"];
        if (state == "captcha" && !link["captcha"].is_null() && !code.empty()) {
          const std::string image = link["captcha"]["image"];
          const auto picture = client_->Get(image.c_str(), Auth());
          // EXPECT and not ASSERT, as ASSERT can only be used in functions that return void.
          EXPECT_TRUE(picture && picture->status == 200 &&
                      picture->get_header_value("Content-Type") ==
                          "image/gif" &&
                      picture->body.rfind("GIF8", 0) == 0)
              << image;
          const auto answered =
              Post("/api/links/" + std::to_string(id) + "/captcha",
                   {{"id", link["captcha"]["id"]}, {"code", code}});
          EXPECT_TRUE(answered && answered->status == 204);
          // Counts the codes taken by post, so a captcha shown again after a wrong code adds
          // another.
          if (captchas)
            ++*captchas;
        }
        // Judged by the state read before any answer was sent, so a link answered in this round is
        // polled at least once more.
        ended = ended && (state == "done" || state == "failed");
        links.push_back(std::move(link));
      }
      if (ended)
        return links;
      if (Clock::now() > until)
        throw std::runtime_error(
            "the links did not end: " + json(links).dump() + "\n" + err());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

private:
  static std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Shared by all instances, so a server started again in the same test writes to serve-out-2 and
  // leaves serve-out-1 as it was.
  inline static int started_ = 0;
  fs::path out_, err_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
  std::string token_;
  std::unique_ptr<httplib::Client> client_;
};

// GoogleTest makes a new fixture object for each test, while the servers started within one test
// share state_ and output_. That is how a test can stop serve and find its queue, token and files
// again with the next StartServe.
class Serve : public Plghost {
protected:
  std::unique_ptr<ServeProcess>
  StartServe(std::vector<std::string> extra = {}) {
    // Port 0 lets the system pick a free port, which ServeProcess then learns from the printed
    // address. The extra options come after these.
    std::vector<std::string> args = {
        "--listen", "127.0.0.1:0",  "--state",   state_,      "-o",
        output_,    "--connect-to", ConnectTo(), "--captcha", "ask"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ServeProcess>(args, scratch_.path());
  }
  std::string Original(const std::string &name) const {
    return ReadFile(*files_ / name);
  }
  // A file that cannot be opened reads as empty, so a missing download shows up as a failed
  // comparison and not as an exception.
  static std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path state_ = scratch_ / "state";
  fs::path output_ = scratch_ / "out";
};

} // namespace e2e

#endif

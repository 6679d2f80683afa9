// plghost serve against plgsim, driven through its JSON API as the page
// drives it: links added, captchas answered, files fetched, and a server
// killed in the middle of a download that goes on after a restart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "plghost_fixture.h"

namespace e2e {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The status line and header lines of the answer to a GET of target, as
// the server wrote them.
std::string RawHead(int port, const std::string &target) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address),
                         sizeof address) == 0) {
    const std::string request = "GET " + target +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Connection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    }
  }
  if (fd >= 0)
    close(fd);
  return answer.substr(0, answer.find("\r\n\r\n") + 2);
}

// plghost serve running in the background, and a client of its API.
class ServeProcess {
public:
  ServeProcess(const std::vector<std::string> &args, const fs::path &scratch)
      : out_(scratch / ("serve-out-" + std::to_string(++started_))),
        err_(scratch / ("serve-err-" + std::to_string(started_))) {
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

  httplib::Headers Auth() const {
    return {{"Authorization", "Bearer " + token_}};
  }
  httplib::Client &client() { return *client_; }

  json Get(const std::string &path) {
    const auto res = client_->Get(path.c_str(), Auth());
    if (!res || res->status != 200)
      throw std::runtime_error("GET " + path + " failed");
    return json::parse(res->body);
  }
  httplib::Result Post(const std::string &path, const json &body) {
    return client_->Post(path.c_str(), Auth(), body.dump(), "application/json");
  }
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

  // Polls until every link of ids is done or failed, answering each
  // captcha with code (when given); the links as they ended.
  std::vector<json> WaitForEnd(const std::vector<int64_t> &ids,
                               const std::string &code,
                               int *captchas = nullptr) {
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
          EXPECT_TRUE(picture && picture->status == 200 &&
                      picture->get_header_value("Content-Type") ==
                          "image/gif" &&
                      picture->body.rfind("GIF8", 0) == 0)
              << image;
          const auto answered =
              Post("/api/links/" + std::to_string(id) + "/captcha",
                   {{"id", link["captcha"]["id"]}, {"code", code}});
          EXPECT_TRUE(answered && answered->status == 204);
          if (captchas)
            ++*captchas;
        }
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
  inline static int started_ = 0;
  fs::path out_, err_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
  std::string token_;
  std::unique_ptr<httplib::Client> client_;
};

class Serve : public Plghost {
protected:
  std::unique_ptr<ServeProcess>
  StartServe(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {
        "--listen", "127.0.0.1:0",  "--state",   state_,      "-o",
        output_,    "--connect-to", ConnectTo(), "--captcha", "ask"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ServeProcess>(args, scratch_.path());
  }
  std::string Original(const std::string &name) const {
    return ReadFile(*files_ / name);
  }
  static std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path state_ = scratch_ / "state";
  fs::path output_ = scratch_ / "out";
};

TEST_F(Serve, ThreeServicesWithTheirCaptchasTypedThroughTheApi) {
  auto serve = StartServe({"-j", "3"});
  const std::vector<int64_t> ids =
      serve->Add({"http://tessivo.ru/download/archive.bin",
                  "http://kalvora.com/file/notes.txt",
                  "  ", // blank: skipped
                  "http://www.durmelle.com/file/part1.bin"});
  ASSERT_EQ(ids.size(), 3u);
  int captchas = 0;
  const std::vector<json> links = serve->WaitForEnd(ids, kCode, &captchas);
  // Tessivo's and Kalvora's, one each; Durmelle shows none.
  EXPECT_EQ(captchas, 2);
  const std::vector<std::string> plugins = {"TessivoLink", "KalvoraLink",
                                            "DurmelleLink"};
  const std::vector<std::string> files = {"archive.bin", "notes.txt",
                                          "part1.bin"};
  for (size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(links[i].dump());
    EXPECT_EQ(links[i]["state"], "done");
    EXPECT_EQ(links[i]["plugin"], plugins[i]);
    EXPECT_EQ(links[i]["error"], "");
    const std::string file = links[i]["file"];
    const std::string original = Original(files[i]);
    EXPECT_EQ(file, files[i]);
    EXPECT_EQ(links[i]["size"], original.size());
    EXPECT_EQ(links[i]["received"], original.size());
    EXPECT_EQ(ReadFile(output_ / file), original);
    const auto got = serve->client().Get(
        ("/api/links/" + std::to_string(ids[i]) + "/file").c_str(),
        serve->Auth());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, original);
    EXPECT_EQ(got->get_header_value("Content-Disposition")
                  .rfind("attachment; filename=\"" + file + "\"", 0),
              0u);
  }
  const json all = serve->Get("/api/links");
  ASSERT_EQ(all["links"].size(), 3u);
  EXPECT_EQ(all["links"][1]["id"], ids[1]);
}

TEST_F(Serve, TokenCookieAndOrigin) {
  auto serve = StartServe();
  httplib::Client &c = serve->client();
  const std::string token = serve->token();
  const std::string wrong(64, '0');
  const std::string self = "http://127.0.0.1:" + std::to_string(serve->port());
  const std::string body = R"({"links":[]})";
  struct Case {
    std::string what, method, path;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", "GET", "/api/links", {}, 401},
      {"no token, the page", "GET", "/", {}, 401},
      {"wrong bearer",
       "GET",
       "/api/links",
       {{"Authorization", "Bearer " + wrong}},
       401},
      {"wrong cookie",
       "GET",
       "/api/links",
       {{"Cookie", "plghost_token=" + wrong}},
       401},
      {"wrong token in the query", "GET", "/?token=" + wrong, {}, 401},
      {"bearer",
       "GET",
       "/api/links",
       {{"Authorization", "Bearer " + token}},
       200},
      {"cookie",
       "GET",
       "/app.js",
       {{"Cookie", "a=b; plghost_token=" + token}},
       200},
      {"same origin",
       "POST",
       "/api/links",
       {{"Authorization", "Bearer " + token}, {"Origin", self}},
       201},
      {"no origin",
       "POST",
       "/api/links",
       {{"Authorization", "Bearer " + token}},
       201},
      {"cross origin",
       "POST",
       "/api/links",
       {{"Authorization", "Bearer " + token},
        {"Origin", "http://evil.example"}},
       403},
      {"cross origin, cookie",
       "POST",
       "/api/links",
       {{"Cookie", "plghost_token=" + token}, {"Origin", "http://127.0.0.1:1"}},
       403},
      {"cross origin delete",
       "DELETE",
       "/api/links/1",
       {{"Authorization", "Bearer " + token}, {"Origin", "null"}},
       403},
      {"unknown link",
       "DELETE",
       "/api/links/99",
       {{"Authorization", "Bearer " + token}},
       404},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const httplib::Result res =
        k.method == "GET" ? c.Get(k.path.c_str(), k.headers)
        : k.method == "POST"
            ? c.Post(k.path.c_str(), k.headers, body, "application/json")
            : c.Delete(k.path.c_str(), k.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    if (k.status == 401 && k.path.rfind("/api/", 0) == 0) {
      EXPECT_TRUE(json::parse(res->body).contains("error")) << res->body;
    }
  }

  // The printed address sets the cookie and leads to the page without
  // the token.
  const auto login = c.Get(("/?token=" + token).c_str());
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 303);
  EXPECT_EQ(login->get_header_value("Location"), "/");
  const std::string cookie = login->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie,
            "plghost_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
  // Another path goes back percent-encoded where a path may not hold a
  // byte as it is: no escape sequence or line break reaches the client,
  // and no second slash leads to another host. Read as sent: the client
  // of cpp-httplib decodes header values.
  const struct {
    std::string path, location;
  } paths[] = {
      {"/%1b]0;title%07x", "/%1B%5D0;title%07x"},
      {"/a%0d%0aSet-Cookie:%20x=1", "/a%0D%0ASet-Cookie:%20x=1"},
      {"//evil.example/x", "/%2Fevil.example/x"},
      {"/%5cevil.example", "/%5Cevil.example"},
      {"/api/links/caf%C3%A9/50%25", "/api/links/caf%C3%A9/50%25"},
  };
  for (const auto &p : paths) {
    SCOPED_TRACE(p.path);
    const std::string head = RawHead(serve->port(), p.path + "?token=" + token);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 303 ")) << head;
    EXPECT_NE(head.find("\r\nLocation: " + p.location + "\r\n"),
              std::string::npos)
        << head;
  }

  // Only a finished file is served in parts: a JSON answer stays whole.
  const auto ranged = c.Get("/api/links", {{"Authorization", "Bearer " + token},
                                           {"Range", "bytes=0-1"}});
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 200);
  EXPECT_TRUE(json::accept(ranged->body)) << ranged->body;
  const auto page =
      c.Get("/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, ReadFile(fs::path(PLGHOST_PAGE_DIR) / "index.html"));
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data:");

  // The same token after a restart.
  serve.reset();
  EXPECT_EQ(StartServe()->token(), token);
  EXPECT_EQ(fs::status(state_ / "token").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Serve, AddingIsAllOrNothingAndBounded) {
  auto serve = StartServe();
  std::vector<std::string> many(1001, "http://durmelle.com/file/notfound");
  struct Case {
    std::string what, body;
    int status;
  };
  const std::vector<Case> cases = {
      {"not an http link",
       R"({"links":["http://durmelle.com/file/a","ftp://x/y"]})", 400},
      {"not a list", R"({"links":"http://durmelle.com/file/a"})", 400},
      {"no JSON", "links", 400},
      {"too many", json{{"links", many}}.dump(), 400},
      {"too large", std::string(2 << 20, ' '), 413},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto res = serve->client().Post("/api/links", serve->Auth(), k.body,
                                          "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
  }
  const auto res = serve->Post(
      "/api/links", {{"links", {"http://durmelle.com/file/a", "ftp://x/y"}}});
  EXPECT_EQ(json::parse(res->body)["invalid"], json({"ftp://x/y"}));
  EXPECT_EQ(serve->Get("/api/links")["links"].size(), 0u);
}

TEST_F(Serve, RemoveKeepsTheFileOrDeletesIt) {
  auto serve = StartServe();
  const std::vector<int64_t> ids =
      serve->Add({"http://durmelle.com/file/notes.txt",
                  "http://durmelle.com/file/archive.bin"});
  const std::vector<json> links = serve->WaitForEnd(ids, "");
  ASSERT_EQ(links[0]["state"], "done");
  ASSERT_EQ(links[1]["state"], "done");
  const auto kept = serve->client().Delete(
      ("/api/links/" + std::to_string(ids[0])).c_str(), serve->Auth());
  const auto deleted = serve->client().Delete(
      ("/api/links/" + std::to_string(ids[1]) + "?file=1").c_str(),
      serve->Auth());
  ASSERT_TRUE(kept && deleted);
  EXPECT_EQ(kept->status, 204);
  EXPECT_EQ(deleted->status, 204);
  EXPECT_EQ(Tree(output_), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(serve->Get("/api/links")["links"].size(), 0u);
  const auto gone = serve->client().Get(
      ("/api/links/" + std::to_string(ids[0])).c_str(), serve->Auth());
  EXPECT_EQ(gone->status, 404);
}

TEST_F(Serve, EventsStartWithASnapshotAndTellEachChange) {
  auto serve = StartServe();
  const std::vector<int64_t> ids =
      serve->Add({"http://durmelle.com/file/notfound"});
  serve->WaitForEnd(ids, "");
  std::mutex mutex;
  std::condition_variable arrived;
  std::string stream;
  httplib::Client events("127.0.0.1", serve->port());
  std::thread reader([&] {
    events.Get("/api/events", serve->Auth(),
               [&](const char *data, size_t size) {
                 std::lock_guard<std::mutex> lock(mutex);
                 stream.append(data, size);
                 arrived.notify_all();
                 // Until the removal is told.
                 return stream.find("event: removed") == std::string::npos;
               });
  });
  // The removal is asked for once the snapshot is there, however long the
  // stream takes to start.
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(60), [&] {
      return stream.find("\n\n") != std::string::npos;
    })) << stream;
  }
  serve->client().Delete(("/api/links/" + std::to_string(ids[0])).c_str(),
                         serve->Auth());
  reader.join();
  const std::string removed =
      "event: removed\ndata: {\"id\":" + std::to_string(ids[0]) + "}\n\n";
  ASSERT_EQ(stream.rfind("event: link\ndata: {", 0), 0u) << stream;
  const json first = json::parse(
      stream.substr(stream.find('{'), stream.find("\n\n") - stream.find('{')));
  EXPECT_EQ(first["id"], ids[0]);
  EXPECT_EQ(first["state"], "failed");
  EXPECT_EQ(first["error"], "file not found");
  EXPECT_NE(stream.find(removed), std::string::npos) << stream;
}

TEST_F(Serve, PausedMidDownloadItStopsAndGoesOnWhenResumed) {
  StartSim({"--rate-limit", "512k"});
  auto serve = StartServe();
  const int64_t id = serve->Add({"http://kalvora.com/file/archive.bin"})[0];
  const std::string path = "/api/links/" + std::to_string(id);
  const auto until = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    const json link = serve->Link(id);
    if (link["state"] == "captcha") {
      serve->Post(path + "/captcha",
                  {{"id", link["captcha"]["id"]}, {"code", kCode}});
    }
    if (link["state"] == "downloading" && link["received"] > 0)
      break;
    ASSERT_LT(Clock::now(), until) << link.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto paused = serve->Post(path + "/pause", json::object());
  ASSERT_TRUE(paused);
  ASSERT_EQ(paused->status, 200);
  EXPECT_EQ(json::parse(paused->body)["state"], "paused");
  EXPECT_EQ(serve->Post(path + "/pause", json::object())->status, 409);
  // The runner lets go of the part, and nothing more arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const json stopped = serve->Link(id);
  EXPECT_EQ(stopped["state"], "paused");
  EXPECT_TRUE(fs::exists(output_ / "archive.bin.part"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(serve->Link(id)["received"], stopped["received"]);

  EXPECT_EQ(serve->Post(path + "/resume", json::object())->status, 200);
  const std::vector<json> ended = serve->WaitForEnd({id}, kCode);
  EXPECT_EQ(ended[0]["state"], "done") << ended[0].dump();
  EXPECT_EQ(ReadFile(output_ / "archive.bin"), Original("archive.bin"));
  EXPECT_EQ(Tree(output_), std::vector<std::string>{"archive.bin"});
}

TEST_F(Serve, KilledMidDownloadItGoesOnAfterARestart) {
  StartSim({"--rate-limit", "256k"});
  auto serve = StartServe({"-s", "1"});
  const std::vector<int64_t> ids =
      serve->Add({"http://durmelle.com/file/notes.txt",
                  "http://durmelle.com/file/archive.bin",
                  "http://tessivo.ru/download/notes.txt"});
  json paused;
  ASSERT_EQ(serve->Post("/api/links/" + std::to_string(ids[2]) + "/pause", {})
                ->status,
            200);
  // Well into the download, and recorded.
  const auto until = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    const json link = serve->Link(ids[1]);
    if (link["state"] == "downloading" && link["received"] > 600 * 1024)
      break;
    ASSERT_LT(Clock::now(), until) << link.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  serve->process().Signal(SIGKILL);
  ASSERT_EQ(serve->process().Wait(), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(output_ / "archive.bin.part"));

  serve = StartServe({"-s", "1"});
  const json links = serve->Get("/api/links")["links"];
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0]["state"], "done");
  EXPECT_EQ(links[1]["url"], "http://durmelle.com/file/archive.bin");
  EXPECT_NE(links[1]["state"], "failed");
  EXPECT_EQ(links[1]["file"], "archive.bin");
  // What the part's control file or the queue recorded, whichever the
  // restarted link told last.
  EXPECT_GT(links[1]["received"], 0);
  EXPECT_EQ(links[2]["state"], "paused");
  const std::vector<json> ended = serve->WaitForEnd({ids[0], ids[1]}, "");
  EXPECT_EQ(ended[1]["state"], "done") << ended[1].dump();
  EXPECT_EQ(ReadFile(output_ / "archive.bin"), Original("archive.bin"));
  EXPECT_EQ(Tree(output_),
            (std::vector<std::string>{"archive.bin", "notes.txt"}));
  EXPECT_EQ(serve->Link(ids[2])["state"], "paused");
}

} // namespace
} // namespace e2e

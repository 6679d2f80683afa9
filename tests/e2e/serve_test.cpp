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
  // Sends target exactly as given, so percent escapes reach the server untouched. A failed socket,
  // connect or send leaves answer empty, and the caller's check of the status line then fails
  // instead of this helper.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address),
                         sizeof address) == 0) {
    // "Connection: close" is what ends the reading below: the server closes the connection after
    // its answer, recv returns 0 and the loop stops without any Content-Length having to be
    // parsed.
    const std::string request = "GET " + target +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Connection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send. Without it SIGPIPE
    // would end the whole test program.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    }
  }
  if (fd >= 0)
    close(fd);
  // The two bytes kept past the match are the line end of the last header, so a search for
  // "\r\nName: value\r\n" finds that header too. With no blank line in the answer, npos + 2 wraps
  // to 1 and at most one character comes back.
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
  // Lets a test signal the server and wait for its exit status, as the restart test does with
  // SIGKILL.
  BackgroundProcess &process() { return *process_; }

  httplib::Headers Auth() const {
    return {{"Authorization", "Bearer " + token_}};
  }
  httplib::Client &client() { return *client_; }

  // For requests that have to succeed: no answer or any status but 200 throws, which ends the
  // test. A test that expects another status goes through client() or Post().
  json Get(const std::string &path) {
    const auto res = client_->Get(path.c_str(), Auth());
    if (!res || res->status != 200)
      throw std::runtime_error("GET " + path + " failed");
    return json::parse(res->body);
  }
  // Returns the result unchecked, so that callers can test for 204, 400 or 409 themselves. It is
  // empty when no answer came.
  httplib::Result Post(const std::string &path, const json &body) {
    return client_->Post(path.c_str(), Auth(), body.dump(), "application/json");
  }
  // Returns the ids in the order of the server's answer. There can be fewer ids than links, since
  // blank entries are skipped, so callers check the count before they pair ids with links by
  // index.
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
    // One deadline covers all the links together. A paused link is neither done nor failed, so
    // waiting for one would run into the 90 seconds and throw.
    const auto until = Clock::now() + std::chrono::seconds(90);
    for (;;) {
      std::vector<json> links;
      bool ended = true;
      for (const int64_t id : ids) {
        json link = Link(id);
        const std::string state = link["state"];
        // The state can be "captcha" while the captcha itself is still null; such a link is just
        // asked for again in the next round. With an empty code captchas stay unanswered, which
        // suits links that show none.
        if (state == "captcha" && !link["captcha"].is_null() && !code.empty()) {
          const std::string image = link["captcha"]["image"];
          const auto picture = client_->Get(image.c_str(), Auth());
          // The picture is fetched as the page would fetch it, and rfind with position 0 tests for
          // a prefix: "GIF8" begins both GIF87a and GIF89a. A bad picture is reported but does not
          // stop the polling.
          EXPECT_TRUE(picture && picture->status == 200 &&
                      picture->get_header_value("Content-Type") ==
                          "image/gif" &&
                      picture->body.rfind("GIF8", 0) == 0)
              << image;
          // The captcha's own id goes back with the code, which ties the answer to the picture
          // just fetched and not merely to the link.
          const auto answered =
              Post("/api/links/" + std::to_string(id) + "/captcha",
                   {{"id", link["captcha"]["id"]}, {"code", code}});
          EXPECT_TRUE(answered && answered->status == 204);
          if (captchas)
            ++*captchas;
        }
        // ended starts true in each round and one unfinished link makes it false. links is rebuilt
        // each time in the order of ids, so the result can be indexed like ids.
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
  // A file that cannot be opened reads as an empty string, so the error texts above can be put
  // together even when the server wrote nothing.
  static std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Shared by all servers of the test program, so the number keeps rising over restarts and tests.
  inline static int started_ = 0;
  fs::path out_, err_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
  std::string token_;
  std::unique_ptr<httplib::Client> client_;
};

// Fixture for the server tests. Its state and output folders belong to the test and not to a
// server, so a second StartServe within a test goes on with the queue, token and files of the
// first.
class Serve : public Plghost {
protected:
  std::unique_ptr<ServeProcess>
  StartServe(std::vector<std::string> extra = {}) {
    // Port 0 lets the system pick a free port, so servers of tests running side by side do not
    // collide. "--captcha ask" leaves captchas open until they are answered through the API.
    std::vector<std::string> args = {
        "--listen", "127.0.0.1:0",  "--state",   state_,      "-o",
        output_,    "--connect-to", ConnectTo(), "--captcha", "ask"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ServeProcess>(args, scratch_.path());
  }
  // The bytes the simulated services hand out under this name, to compare a download with.
  std::string Original(const std::string &name) const {
    return ReadFile(*files_ / name);
  }
  static std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // These initializers use scratch_ from the base class, which is fully constructed before the
  // members of this class.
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
  // Four entries were sent and the blank one gets no id. The check stops the test here because the
  // loop below uses i for ids, plugins and files alike, and a wrong count would shift the pairs.
  ASSERT_EQ(ids.size(), 3u);
  int captchas = 0;
  const std::vector<json> links = serve->WaitForEnd(ids, kCode, &captchas);
  // Tessivo's and Kalvora's, one each; Durmelle shows none.
  EXPECT_EQ(captchas, 2);
  // In the order of the links added above, so index i means the same link in ids, links, plugins
  // and files.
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
    // Both numbers have to equal the full length of the original: received shows that progress
    // reached the end, size that the total was known correctly.
    EXPECT_EQ(links[i]["size"], original.size());
    EXPECT_EQ(links[i]["received"], original.size());
    EXPECT_EQ(ReadFile(output_ / file), original);
    // The file is checked twice, on disk above and here as the API serves it, with the name it is
    // to be saved under.
    const auto got = serve->client().Get(
        ("/api/links/" + std::to_string(ids[i]) + "/file").c_str(),
        serve->Auth());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, original);
    // Only the start of the header is compared, so parameters after the plain filename are
    // allowed.
    EXPECT_EQ(got->get_header_value("Content-Disposition")
                  .rfind("attachment; filename=\"" + file + "\"", 0),
              0u);
  }
  // The full list keeps the order of adding: the second entry is still the second id, whichever
  // download finished first.
  const json all = serve->Get("/api/links");
  ASSERT_EQ(all["links"].size(), 3u);
  EXPECT_EQ(all["links"][1]["id"], ids[1]);
}

TEST_F(Serve, TokenInTheHeaderOnlyAndNoFraming) {
  auto serve = StartServe();
  httplib::Client &c = serve->client();
  const std::string token = serve->token();
  const std::string wrong(64, '0');
  const std::string self = "http://127.0.0.1:" + std::to_string(serve->port());
  const std::string body = R"({"links":[]})";
  const httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
  struct Case {
    std::string what, method, path;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", "GET", "/api/links", {}, 401},
      {"the page needs none", "GET", "/", {}, 200},
      {"its script", "GET", "/app.js", {}, 200},
      {"its style", "GET", "/style.css", {}, 200},
      {"wrong bearer",
       "GET",
       "/api/links",
       {{"Authorization", "Bearer " + wrong}},
       401},
      {"the old cookie",
       "GET",
       "/api/links",
       {{"Cookie", "plghost_token=" + token}},
       401},
      {"the token in the query", "GET", "/api/links?token=" + token, {}, 401},
      {"the token in the query, posted",
       "POST",
       "/api/links?token=" + token,
       {},
       401},
      {"bearer", "GET", "/api/links", bearer, 200},
      {"same origin",
       "POST",
       "/api/links",
       {{"Authorization", "Bearer " + token}, {"Origin", self}},
       201},
      {"no origin", "POST", "/api/links", bearer, 201},
      {"cross origin",
       "POST",
       "/api/links",
       {{"Authorization", "Bearer " + token}, {"Origin", "http://127.0.0.1:1"}},
       403},
      {"cross origin delete",
       "DELETE",
       "/api/links/1",
       {{"Authorization", "Bearer " + token}, {"Origin", "null"}},
       403},
      {"cross origin, a new token",
       "POST",
       "/api/token",
       {{"Authorization", "Bearer " + token},
        {"Origin", "http://evil.example"}},
       403},
      {"unknown link", "DELETE", "/api/links/99", bearer, 404},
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
    EXPECT_FALSE(res->has_header("Set-Cookie"));
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    if (k.status == 401) {
      EXPECT_TRUE(json::parse(res->body).contains("error")) << res->body;
    }
  }

  // The printed address's query of old is no sign-in: the page as it is,
  // no cookie set, read as the server wrote it.
  const std::string head = RawHead(serve->port(), "/?token=" + token);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head;
  EXPECT_EQ(head.find("Set-Cookie"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos)
      << head;
  const auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, ReadFile(fs::path(PLGHOST_PAGE_DIR) / "index.html"));
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data: blob:; "
            "frame-ancestors 'none'");

  // Only a finished file is served in parts: a JSON answer stays whole.
  const auto ranged = c.Get("/api/links", {{"Authorization", "Bearer " + token},
                                           {"Range", "bytes=0-1"}});
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 200);
  EXPECT_TRUE(json::accept(ranged->body)) << ranged->body;
}

TEST_F(Serve, SignedFileAddressesAndANewToken) {
  auto serve = StartServe();
  httplib::Client &c = serve->client();
  const std::string old = serve->token();
  const std::vector<int64_t> ids =
      serve->Add({"http://durmelle.com/file/notes.txt",
                  "http://durmelle.com/file/notfound"});
  const std::vector<json> links = serve->WaitForEnd(ids, "");
  ASSERT_EQ(links[0]["state"], "done");
  const std::string path = "/api/links/" + std::to_string(ids[0]) + "/file";

  const auto made = serve->Post(path + "-address", json::object());
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 200) << made->body;
  const std::string address = json::parse(made->body)["address"];
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      address, m,
      std::regex(R"((.*)\?expires=(\d+)&signature=([0-9a-f]{64}))")))
      << address;
  EXPECT_EQ(m[1], path);
  const int64_t expires = std::stoll(m[2]);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_GE(expires, now);
  EXPECT_LE(expires, now + 61);
  const std::string signature = m[3];

  // As a browser follows it: no header.
  const auto got = c.Get(address.c_str());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, Original("notes.txt"));

  std::string flipped = signature;
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  const std::string other = "/api/links/" + std::to_string(ids[1]);
  const std::string query =
      "?expires=" + std::to_string(expires) + "&signature=" + signature;
  const struct {
    std::string what, target;
  } refused[] = {
      {"a changed signature",
       path + "?expires=" + std::to_string(expires) + "&signature=" + flipped},
      {"a later expiry", path + "?expires=" + std::to_string(expires + 1) +
                             "&signature=" + signature},
      {"no expiry", path + "?signature=" + signature},
      {"another link's file", other + "/file" + query},
      {"another route of the link",
       "/api/links/" + std::to_string(ids[0]) + query},
      {"the event stream", "/api/events" + query},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r.what);
    const auto res = c.Get(r.target.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
  }
  const auto posted = c.Post(address.c_str(), "", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 401);
  const auto none = serve->Post(other + "/file-address", json::object());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);

  // A new token: the old one and what it signed admit nothing from then,
  // and the stream it opened ends.
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false, ended = false;
  httplib::Client events("127.0.0.1", serve->port());
  // Longer than the deadline below: only the server ends the stream first.
  events.set_read_timeout(std::chrono::seconds(60));
  std::thread listening([&] {
    const auto until = Clock::now() + std::chrono::seconds(40);
    events.Get("/api/events", serve->Auth(), [&](const char *, size_t) {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
      opened.notify_all();
      return Clock::now() < until;
    });
    std::lock_guard<std::mutex> lock(mutex);
    ended = Clock::now() < until;
    opened.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    opened.wait(lock, [&] { return open || ended; });
  }
  const auto renewed = serve->Post("/api/token", json::object());
  ASSERT_TRUE(renewed);
  ASSERT_EQ(renewed->status, 200) << renewed->body;
  const std::string token = json::parse(renewed->body)["token"];
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  EXPECT_NE(token, old);
  EXPECT_EQ(serve->client().Get("/api/links", serve->Auth())->status, 401);
  EXPECT_EQ(c.Get(address.c_str())->status, 401);
  EXPECT_EQ(c.Get("/api/links", {{"Authorization", "Bearer " + token}})->status,
            200);
  EXPECT_EQ(ReadFile(state_ / "token"), token + "\n");
  listening.join();
  EXPECT_TRUE(ended) << "the old token's stream went on";

  // And it is the one kept for the next start.
  serve.reset();
  EXPECT_EQ(StartServe()->token(), token);
  EXPECT_EQ(fs::status(state_ / "token").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(state_ / "token.new"));
}

TEST_F(Serve, AddingIsAllOrNothingAndBounded) {
  auto serve = StartServe();
  // All 1001 links are well formed, so only their number can be the reason for the 400.
  std::vector<std::string> many(1001, "http://durmelle.com/file/notfound");
  struct Case {
    std::string what, body;
    int status;
  };
  // The first body mixes a good link with a bad one and is refused as a whole. The last is 2 << 20
  // = 2097152 spaces, which is not JSON either; 413 in place of 400 shows that the size is judged
  // before the content.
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
  // The answer names only the links at fault, so the good one is not in the list.
  EXPECT_EQ(json::parse(res->body)["invalid"], json({"ftp://x/y"}));
  // Counted after all the refused requests: not even the valid links among them were queued.
  EXPECT_EQ(serve->Get("/api/links")["links"].size(), 0u);
}

TEST_F(Serve, RemoveKeepsTheFileOrDeletesIt) {
  auto serve = StartServe();
  const std::vector<int64_t> ids =
      serve->Add({"http://durmelle.com/file/notes.txt",
                  "http://durmelle.com/file/archive.bin"});
  // No code is needed, because Durmelle shows no captcha.
  const std::vector<json> links = serve->WaitForEnd(ids, "");
  ASSERT_EQ(links[0]["state"], "done");
  ASSERT_EQ(links[1]["state"], "done");
  // Without file=1 only the entry in the queue goes and the finished file stays; the second
  // request asks for the file to be deleted as well.
  const auto kept = serve->client().Delete(
      ("/api/links/" + std::to_string(ids[0])).c_str(), serve->Auth());
  const auto deleted = serve->client().Delete(
      ("/api/links/" + std::to_string(ids[1]) + "?file=1").c_str(),
      serve->Auth());
  ASSERT_TRUE(kept && deleted);
  EXPECT_EQ(kept->status, 204);
  EXPECT_EQ(deleted->status, 204);
  // The whole output folder is compared, so a leftover part or control file would fail the test
  // too.
  EXPECT_EQ(Tree(output_), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(serve->Get("/api/links")["links"].size(), 0u);
  const auto gone = serve->client().Get(
      ("/api/links/" + std::to_string(ids[0])).c_str(), serve->Auth());
  EXPECT_EQ(gone->status, 404);
}

// The data of each event named name in an event stream, in order.
std::vector<json> Events(const std::string &stream, const std::string &name) {
  std::vector<json> found;
  const std::string head = "event: " + name + "\ndata: ";
  for (size_t at = stream.find(head); at != std::string::npos;
       at = stream.find(head, at + 1)) {
    const size_t start = at + head.size();
    found.push_back(
        json::parse(stream.substr(start, stream.find("\n\n", start) - start)));
  }
  return found;
}

TEST_F(Serve, EventsStartWithTheCountsAndTellEachChange) {
  auto serve = StartServe();
  const std::vector<int64_t> ids =
      serve->Add({"http://durmelle.com/file/notfound",
                  "http://durmelle.com/file/notes.txt"});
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
                 // Until the counts after the clear are told.
                 const size_t cleared = stream.find("event: cleared");
                 return cleared == std::string::npos ||
                        stream.find("\"all\":0", cleared) == std::string::npos;
               });
  });
  // The changes are made once the first event is there, however long the
  // stream takes to start.
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(60), [&] {
      return stream.find("\n\n") != std::string::npos;
    })) << stream;
  }
  serve->client().Delete(("/api/links/" + std::to_string(ids[0])).c_str(),
                         serve->Auth());
  ASSERT_EQ(serve->Post("/api/links/clear", {})->status, 200);
  reader.join();
  // No link of the queue is told on connect: the page reads its rows.
  ASSERT_EQ(stream.rfind("event: counts\ndata: {", 0), 0u) << stream;
  EXPECT_EQ(Events(stream, "link").size(), 0u) << stream;
  const std::vector<json> counts = Events(stream, "counts");
  const json before = {{"all", 2},     {"queued", 0},      {"resolving", 0},
                       {"captcha", 0}, {"downloading", 0}, {"paused", 0},
                       {"done", 1},    {"failed", 1}};
  EXPECT_EQ(counts.front()["counts"], before);
  json after = before;
  after["all"] = after["done"] = after["failed"] = 0;
  EXPECT_EQ(counts.back()["counts"], after);
  const std::vector<json> removed = {{{"id", ids[0]}}};
  EXPECT_EQ(Events(stream, "removed"), removed) << stream;
  const std::vector<json> cleared = {{{"removed", 1}}};
  EXPECT_EQ(Events(stream, "cleared"), cleared) << stream;
  EXPECT_LT(stream.find("event: removed"), stream.find("event: cleared"));
  EXPECT_LT(stream.find("event: cleared"), stream.rfind("event: counts"));
}

TEST_F(Serve, PausedMidDownloadItStopsAndGoesOnWhenResumed) {
  // The limit keeps the download running long enough for the pause to land in the middle of it.
  StartSim({"--rate-limit", "512k"});
  auto serve = StartServe();
  const int64_t id = serve->Add({"http://kalvora.com/file/archive.bin"})[0];
  const std::string path = "/api/links/" + std::to_string(id);
  const auto until = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    const json link = serve->Link(id);
    // The captcha is answered here and not by WaitForEnd, which would return only once the
    // download was over.
    if (link["state"] == "captcha") {
      serve->Post(path + "/captcha",
                  {{"id", link["captcha"]["id"]}, {"code", kCode}});
    }
    // The state alone is not enough: some bytes must have arrived, so that there is a part to keep
    // and to go on from.
    if (link["state"] == "downloading" && link["received"] > 0)
      break;
    ASSERT_LT(Clock::now(), until) << link.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto paused = serve->Post(path + "/pause", json::object());
  ASSERT_TRUE(paused);
  ASSERT_EQ(paused->status, 200);
  EXPECT_EQ(json::parse(paused->body)["state"], "paused");
  // Pausing a paused link is a conflict, told with 409, and not a silent success.
  EXPECT_EQ(serve->Post(path + "/pause", json::object())->status, 409);
  // The runner lets go of the part, and nothing more arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const json stopped = serve->Link(id);
  EXPECT_EQ(stopped["state"], "paused");
  EXPECT_TRUE(fs::exists(output_ / "archive.bin.part"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // Two readings a second apart have to agree; a transfer still running would have raised the
  // count.
  EXPECT_EQ(serve->Link(id)["received"], stopped["received"]);

  EXPECT_EQ(serve->Post(path + "/resume", json::object())->status, 200);
  // The code is passed again in case the resumed link is shown another captcha.
  const std::vector<json> ended = serve->WaitForEnd({id}, kCode);
  EXPECT_EQ(ended[0]["state"], "done") << ended[0].dump();
  EXPECT_EQ(ReadFile(output_ / "archive.bin"), Original("archive.bin"));
  // Only the finished file is left, so the part was turned into it and its companions are gone.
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
  // The third link is paused so that the restart can be seen to keep this state as well, and not
  // to start everything that is unfinished.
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
  // Gives the server time to write its progress down, since the restart can build only on what is
  // on disk.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // SIGKILL cannot be caught, so the server gets no chance to save anything on its way out.
  serve->process().Signal(SIGKILL);
  // Wait tells a death by signal as a shell does, 128 + 9 = 137. It also makes sure that the old
  // server is gone before a new one opens the same state folder.
  ASSERT_EQ(serve->process().Wait(), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(output_ / "archive.bin.part"));

  serve = StartServe({"-s", "1"});
  const json links = serve->Get("/api/links")["links"];
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0]["state"], "done");
  EXPECT_EQ(links[1]["url"], "http://durmelle.com/file/archive.bin");
  // The exact state depends on how far the new server has got by now, so only failure is ruled
  // out.
  EXPECT_NE(links[1]["state"], "failed");
  EXPECT_EQ(links[1]["file"], "archive.bin");
  // What the part's control file or the queue recorded, whichever the
  // restarted link told last.
  EXPECT_GT(links[1]["received"], 0);
  EXPECT_EQ(links[2]["state"], "paused");
  // The paused third link is left out, as it would never end and the wait would time out.
  const std::vector<json> ended = serve->WaitForEnd({ids[0], ids[1]}, "");
  EXPECT_EQ(ended[1]["state"], "done") << ended[1].dump();
  // Equal bytes show that what was fetched before the kill and after it was joined without gap or
  // overlap.
  EXPECT_EQ(ReadFile(output_ / "archive.bin"), Original("archive.bin"));
  EXPECT_EQ(Tree(output_),
            (std::vector<std::string>{"archive.bin", "notes.txt"}));
  EXPECT_EQ(serve->Link(ids[2])["state"], "paused");
}

TEST_F(Serve, DownloadsWithTheSegmentsItWasStartedWith) {
  // A third connection at once is refused, and said so: only a download
  // shared out over more than two tells of it.
  StartSim({"--fault", "two-connections"});
  const struct {
    std::vector<std::string> options;
    bool fewer;
  } cases[] = {
      // archive.bin is under twice the default smallest segment.
      {{"-s", "4", "--min-segment", "64k"}, true},
      {{"-s", "1", "--min-segment", "64k"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    fs::remove_all(state_);
    fs::remove_all(output_);
    auto serve = StartServe(c.options);
    const int64_t id = serve->Add({"http://durmelle.com/file/archive.bin"})[0];
    const json ended = serve->WaitForEnd({id}, "")[0];
    EXPECT_EQ(ended["state"], "done") << ended.dump();
    EXPECT_EQ(ReadFile(output_ / "archive.bin"), Original("archive.bin"));
    const std::string err = serve->err();
    EXPECT_EQ(
        err.find("the server takes fewer connections (HTTP status 503)") !=
            std::string::npos,
        c.fewer)
        << err;
  }
}

TEST_F(Serve, ALinkWaitingForACodeTakesNoSlot) {
  auto serve = StartServe({"-j", "1"});
  // The Tessivo link runs first and waits for its code; with -j 1 the
  // Durmelle links behind it still run, one after the other.
  const std::vector<int64_t> ids =
      serve->Add({"http://tessivo.ru/download/notes.txt",
                  "http://durmelle.com/file/notes.txt",
                  "http://durmelle.com/file/part1.bin"});
  const json waiting = serve->WaitForCaptcha(ids[0]);
  const std::vector<json> durmelle = serve->WaitForEnd({ids[1], ids[2]}, "");
  EXPECT_EQ(durmelle[0]["state"], "done") << durmelle[0].dump();
  EXPECT_EQ(durmelle[1]["state"], "done") << durmelle[1].dump();
  const json still = serve->Link(ids[0]);
  EXPECT_EQ(still["state"], "captcha");
  EXPECT_EQ(still["captcha"]["id"], waiting["captcha"]["id"]);
  EXPECT_EQ(serve->Get("/api/links")["counts"]["captcha"], 1);
  const std::vector<json> tessivo = serve->WaitForEnd({ids[0]}, kCode);
  EXPECT_EQ(tessivo[0]["state"], "done") << tessivo[0].dump();
  EXPECT_EQ(ReadFile(output_ / "notes.txt"), Original("notes.txt"));
}

TEST_F(Serve, AnAnsweredLinkTakesItsSlotBackAtOnce) {
  // Every download stalls halfway, for longer than the test takes.
  StartSim({"--fault", "stall-downloads"});
  auto serve = StartServe({"-j", "1"});
  const std::vector<int64_t> ids =
      serve->Add({"http://tessivo.ru/download/archive.bin",
                  "http://durmelle.com/file/part1.bin",
                  "http://kalvora.com/file/notes.txt"});
  const json waiting = serve->WaitForCaptcha(ids[0]);
  const auto downloading = [](const json &link) {
    return link["state"] == "downloading" && link["received"] > 0;
  };
  serve->WaitFor(ids[1], downloading);
  // The code's link goes on at once, past -j, and no other link starts.
  ASSERT_EQ(serve->Answer(ids[0], waiting["captcha"], kCode)->status, 204);
  serve->WaitFor(ids[0], downloading);
  EXPECT_EQ(serve->Link(ids[1])["state"], "downloading");
  EXPECT_EQ(serve->Link(ids[2])["state"], "queued");
  EXPECT_EQ(serve->Get("/api/links")["counts"]["downloading"], 2);
}

TEST_F(Serve, AWrongCodeBringsANewCaptchaToldAsRejected) {
  auto serve = StartServe();
  const int64_t id = serve->Add({"http://kalvora.com/file/notes.txt"})[0];
  const json first = serve->WaitForCaptcha(id);
  EXPECT_EQ(first["captcha"]["rejected"], false);
  ASSERT_EQ(serve->Answer(id, first["captcha"], "zzz")->status, 204);
  // KalvoraLink answers nothing when the service shows the captcha again.
  const json second = serve->WaitFor(id, [&](const json &link) {
    return link["state"] == "captcha" && !link["captcha"].is_null() &&
           link["captcha"]["id"] != first["captcha"]["id"];
  });
  EXPECT_EQ(second["captcha"]["rejected"], true);
  ASSERT_EQ(serve->Answer(id, second["captcha"], kCode)->status, 204);
  const std::vector<json> ended = serve->WaitForEnd({id}, "");
  EXPECT_EQ(ended[0]["state"], "done") << ended[0].dump();
  EXPECT_EQ(ReadFile(output_ / "notes.txt"), Original("notes.txt"));
  serve.reset();

  // With no retry left the link fails on the code, and the words name no
  // option serve does not take.
  serve = StartServe({"--retries", "0"});
  const int64_t last = serve->Add({"http://kalvora.com/file/archive.bin"})[0];
  ASSERT_EQ(serve->Answer(last, serve->WaitForCaptcha(last)["captcha"], "zzz")
                ->status,
            204);
  const std::vector<json> failed = serve->WaitForEnd({last}, "");
  EXPECT_EQ(failed[0]["state"], "failed");
  EXPECT_EQ(failed[0]["error"],
            "captcha not solved: no answer to the code typed (1 attempts)");
  EXPECT_EQ(serve->err().find("--debug"), std::string::npos) << serve->err();
}

TEST_F(Serve, ANestingBombIsRefusedAndTheServerGoesOn) {
  auto serve = StartServe();
  const auto nested = [](int depth) {
    return R"({"links":[)" + std::string(depth, '[') + std::string(depth, ']') +
           "]}";
  };
  struct Case {
    std::string what, body;
    int status;
  };
  const std::vector<Case> cases = {
      {"a hundred thousand levels", nested(100000), 400},
      {"33 levels", nested(31), 400},
      {"brackets in a string count for nothing",
       R"({"links":["http://durmelle.com/file/notfound"],"note":"\")" +
           std::string(100, '[') + R"("})",
       201},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto res = serve->client().Post("/api/links", serve->Auth(), k.body,
                                          "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status) << res->body;
    if (k.status == 400) {
      EXPECT_EQ(json::parse(res->body)["error"],
                "the body nests deeper than 32 levels");
    }
  }
  EXPECT_EQ(serve->Get("/api/links")["total"], 1);
}

TEST_F(Serve, LinksAreRefusedWithGetsWords) {
  auto serve = StartServe();
  const std::string base = "http://durmelle.com/file/";
  const std::string unreadable =
      ": no plug-in: the link is no URL that libcurl reads";
  struct Case {
    std::string link, error;
    // get's exit for it, when given to get too (a process each, under
    // memcheck too: a few show that the words are get's); 0: not given.
    int getExit;
  };
  const std::vector<Case> cases = {
      {"http://", "http://" + unreadable, 2},
      {"ftp://durmelle.com/x",
       "not an http or https link: ftp://durmelle.com/x", 15},
      {base + "a\rb", base + "a\\x0db" + unreadable, 2},
      {base + "a\nb", base + "a\\x0ab" + unreadable, 0},
      {base + std::string("a\0b", 3), base + "a\\x00b" + unreadable, 0},
      {base + "a\x1b[2Jb", base + "a\\x1b[2Jb" + unreadable, 0},
      {base + "a b", base + "a b" + unreadable, 0},
      {base + "<script>",
       "a link with markup (<, > or \"): " + base + "<script>", 15},
      {base + std::string(8200, 'a'), "a link longer than 8 KiB (8225 bytes)",
       15},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.error.substr(0, 80));
    const auto res = serve->Post("/api/links", {{"links", {k.link}}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 400);
    const json body = json::parse(res->body);
    EXPECT_EQ(body["invalid"], json({k.link}));
    EXPECT_EQ(body["error"], k.error);
    if (k.getExit != 0) {
      const ProcessResult get = Run({"get", "-o", output_, k.link});
      EXPECT_EQ(get.exitCode, k.getExit);
      EXPECT_EQ(get.err, "plghost: " + k.error + "\n");
    }
  }
  // The longest link taken is taken.
  EXPECT_EQ(
      serve->Add({"http://durmelle.com/file/" + std::string(8192 - 25, 'a')})
          .size(),
      1u);
  EXPECT_EQ(serve->Get("/api/links")["total"], 1);
}

TEST_F(Serve, PagesCountsFiltersAndClear) {
  auto serve = StartServe({"-j", "2"});
  const std::vector<int64_t> ids = serve->Add({
      "http://durmelle.com/file/notes.txt",
      "http://nowhere.example/Alpha",
      "http://durmelle.com/file/part1.bin",
      "http://nowhere.example/beta",
      "http://durmelle.com/file/part2.bin",
  });
  serve->WaitForEnd(ids, "");
  const int64_t waiting =
      serve->Add({"http://tessivo.ru/download/archive.bin"})[0];
  serve->WaitForCaptcha(waiting);
  ASSERT_EQ(serve->Post("/api/links/" + std::to_string(waiting) + "/pause", {})
                ->status,
            200);
  const json counts = {{"all", 6},     {"queued", 0},      {"resolving", 0},
                       {"captcha", 0}, {"downloading", 0}, {"paused", 1},
                       {"done", 3},    {"failed", 2}};
  struct Case {
    std::string query;
    std::vector<int64_t> shown;
    size_t total;
  };
  const std::vector<Case> cases = {
      {"", {ids[0], ids[1], ids[2], ids[3], ids[4], waiting}, 6},
      {"?offset=1&limit=2", {ids[1], ids[2]}, 6},
      {"?offset=10", {}, 6},
      {"?limit=0", {}, 6},
      {"?state=failed", {ids[1], ids[3]}, 2},
      {"?state=paused,done", {ids[0], ids[2], ids[4], waiting}, 4},
      {"?state=done&offset=2", {ids[4]}, 3},
      {"?q=ALPHA", {ids[1]}, 1},
      {"?q=part", {ids[2], ids[4]}, 2},
      {"?q=example&state=done", {}, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.query);
    const json page = serve->Get("/api/links" + k.query);
    std::vector<int64_t> shown;
    for (const json &link : page["links"])
      shown.push_back(link["id"]);
    EXPECT_EQ(shown, k.shown);
    EXPECT_EQ(page["total"], k.total);
    EXPECT_EQ(page["counts"], counts);
  }
  for (const std::string bad : {"offset=-1", "offset=x", "limit=1001", "limit=",
                                "state=bogus", "state=done,", "state="}) {
    SCOPED_TRACE(bad);
    const auto res =
        serve->client().Get(("/api/links?" + bad).c_str(), serve->Auth());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_FALSE(json::parse(res->body)["error"].get<std::string>().empty());
  }

  // What each link allows: no retry without a plug-in, no removal of a
  // file a link has none of.
  const json done = serve->Link(ids[0]);
  EXPECT_EQ(done["actions"], json({"retry", "remove", "remove_file"}));
  const json failed = serve->Link(ids[1]);
  EXPECT_EQ(failed["actions"], json({"remove"}));
  EXPECT_EQ(serve->Link(waiting)["actions"], json({"resume", "remove"}));
  const auto retried =
      serve->Post("/api/links/" + std::to_string(ids[1]) + "/retry", {});
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->status, 409);

  const auto cleared = serve->Post("/api/links/clear", {});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 200);
  EXPECT_EQ(json::parse(cleared->body), json({{"removed", 3}}));
  const json left = serve->Get("/api/links");
  EXPECT_EQ(left["total"], 3);
  EXPECT_EQ(left["counts"]["done"], 0);
  EXPECT_EQ(left["counts"]["all"], 3);
  EXPECT_EQ(Tree(output_),
            (std::vector<std::string>{"notes.txt", "part1.bin", "part2.bin"}));
  EXPECT_EQ(json::parse(serve->Post("/api/links/clear", {})->body)["removed"],
            0);
}

TEST_F(Serve, AFileGoesOnlyWithTheLastLinkThatNamesIt) {
  auto serve = StartServe();
  // The second finds the file the first wrote there already.
  const std::vector<int64_t> ids =
      serve->Add({"http://durmelle.com/file/notes.txt",
                  "http://durmelle.com/file/notes.txt"});
  const std::vector<json> links = serve->WaitForEnd(ids, "");
  ASSERT_EQ(links[0]["state"], "done");
  ASSERT_EQ(links[1]["state"], "done");
  ASSERT_EQ(links[1]["file"], "notes.txt");
  // Neither has the file to itself.
  EXPECT_EQ(links[0]["actions"], json({"retry", "remove"}));
  EXPECT_EQ(links[1]["actions"], json({"retry", "remove"}));
  const auto remove = [&](int64_t id) {
    const auto res = serve->client().Delete(
        ("/api/links/" + std::to_string(id) + "?file=1").c_str(),
        serve->Auth());
    return res ? res->status : 0;
  };
  EXPECT_EQ(remove(ids[1]), 204);
  EXPECT_EQ(Tree(output_), std::vector<std::string>{"notes.txt"});
  const json kept = serve->Link(ids[0]);
  EXPECT_EQ(kept["state"], "done");
  EXPECT_EQ(kept["actions"], json({"retry", "remove", "remove_file"}));
  const auto file = serve->client().Get(
      ("/api/links/" + std::to_string(ids[0]) + "/file").c_str(),
      serve->Auth());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, Original("notes.txt"));
  EXPECT_EQ(remove(ids[0]), 204);
  EXPECT_EQ(Tree(output_), std::vector<std::string>{});
}

} // namespace
} // namespace e2e

// Who serve lets in: the token in the Authorization header only, no
// cookie and no framing, requests of other origins refused, signed file
// addresses that admit one file for a minute, and a new token that shuts
// out the old one and what it signed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "serve_fixture.h"

namespace e2e {
namespace {

// The status line and header lines of the answer to a GET of target, as
// the server wrote them.
std::string RawHead(int port, const std::string &target) {
  // Any step that fails leaves the answer empty, and the caller's status check then fails.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address),
                         sizeof address) == 0) {
    // Connection: close makes the server end the connection after its answer, and that end is what
    // stops the recv loop below.
    const std::string request = "GET " + target +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Connection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection the server has dropped into a failed send, where SIGPIPE
    // would kill the whole test program.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    }
  }
  if (fd >= 0)
    close(fd);
  // The + 2 keeps the line end of the last header, so a search for a header between two line ends
  // finds that one too. With no blank line in the answer, npos + 2 wraps round to 1, and at most
  // one character is left.
  return answer.substr(0, answer.find("\r\n\r\n") + 2);
}

// All cases run against one server, and none changes its queue or its token: the posts to
// /api/links that are let in carry an empty list, and the request for a new token is refused.
TEST_F(Serve, TokenInTheHeaderOnlyAndNoFraming) {
  auto serve = StartServe();
  httplib::Client &c = serve->client();
  const std::string token = serve->token();
  // As long as a real token and made of hex digits too, so only its value is wrong.
  const std::string wrong(64, '0');
  const std::string self = "http://127.0.0.1:" + std::to_string(serve->port());
  const std::string body = R"({"links":[]})";
  const httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
  struct Case {
    std::string what, method, path;
    httplib::Headers headers;
    int status;
  };
  // Link 1 does not exist either, so a 403 for its delete, where link 99 gets 404, shows that the
  // origin is judged before the link is looked up.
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
    // Any method other than GET and POST goes out as a DELETE, so a case with a further method
    // needs its own branch here.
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
  // The first two bytes of a JSON object do not parse, so an answer cut to the range would fail on
  // its body as well as on its status.
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 200);
  EXPECT_TRUE(json::accept(ranged->body)) << ranged->body;
}

// The address is signed and shown to work under the first token before that token is replaced, so
// the 401 it gets at the end comes from the replacement.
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
  // Read after the address was made, so one good for 60 seconds expires at now + 60 at the latest;
  // the upper bound leaves a second over.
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

  // '0' becomes '1' and any other digit becomes '0', so the signature keeps its length and form
  // and differs in value alone.
  std::string flipped = signature;
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  const std::string other = "/api/links/" + std::to_string(ids[1]);
  const std::string query =
      "?expires=" + std::to_string(expires) + "&signature=" + signature;
  // The signature is right in every target but the first; what it was made for is changed around
  // it: the expiry, the link or the route.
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
  // Post sends the token, so this request is let in and the 404 is about the link, which has no
  // file to sign for.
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
  // The callback runs for each piece that arrives, and returning false makes Get return. A stream
  // the server ends after 2 seconds sets ended to true. One left open is given up at the first
  // piece after 40 seconds, or by the read timeout at 60 if nothing comes, and both are past
  // until, so ended stays false.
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
    // The stream has to be open before the token is renewed, or it would be refused instead of
    // ended. Waiting for ended as well keeps a stream that never delivers anything from blocking
    // the test forever.
    opened.wait(lock, [&] { return open || ended; });
  }
  const auto renewed = serve->Post("/api/token", json::object());
  ASSERT_TRUE(renewed);
  ASSERT_EQ(renewed->status, 200) << renewed->body;
  const std::string token = json::parse(renewed->body)["token"];
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  EXPECT_NE(token, old);
  // ServeProcess keeps the token it read at the start, so Auth() still sends the old one; the new
  // one is put in by hand below.
  EXPECT_EQ(serve->client().Get("/api/links", serve->Auth())->status, 401);
  EXPECT_EQ(c.Get(address.c_str())->status, 401);
  EXPECT_EQ(c.Get("/api/links", {{"Authorization", "Bearer " + token}})->status,
            200);
  EXPECT_EQ(ReadFile(state_ / "token"), token + "\n");
  // Once the thread is joined, ended can be read without the lock.
  listening.join();
  EXPECT_TRUE(ended) << "the old token's stream went on";

  // And it is the one kept for the next start.
  serve.reset();
  // The state folder is the same, so the new process has to print the renewed token in its address
  // line, where ServeProcess reads it.
  EXPECT_EQ(StartServe()->token(), token);
  EXPECT_EQ(fs::status(state_ / "token").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(state_ / "token.new"));
}

} // namespace
} // namespace e2e

// The hand-off to aria2: which cookies go with a direct link, what aria2's
// error codes become, and the RPC client against answers a real aria2
// gives rarely or never (refusals, junk, sizes and delays past the bounds).
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "download/aria2_rpc.h"
#include "net/cookie_jar.h"
#include "process.h"

namespace {

TEST(CookieHeaderFor, OnlyCookiesThatApplyToTheLink) {
  constexpr std::time_t kNow = 1'800'000'000;
  const std::string domain = ".tessivo.ru\tTRUE\t/\tFALSE\t0\tsid\tabc";
  const std::string hostOnly = "tessivo.ru\tFALSE\t/\tFALSE\t0\tsid\tabc";
  const std::string path = "dl.tessivo.ru\tFALSE\t/get\tFALSE\t0\tsid\tabc";
  const std::string secure = "dl.tessivo.ru\tFALSE\t/\tTRUE\t0\tsid\tabc";
  const struct {
    std::string line, url;
    bool sent;
  } cases[] = {
      // The include-subdomains flag: the domain and every host below it.
      {domain, "http://dl.tessivo.ru/get/x/x", true},
      {domain, "http://tessivo.ru/", true},
      {domain, "http://a.b.tessivo.ru", true},
      {domain, "http://DL.Tessivo.RU./get/x", true},
      {domain, "http://user:pw@dl.tessivo.ru:8080/get/x", true},
      {domain, "http://eviltessivo.ru/", false},
      {domain, "http://tessivo.ru.evil.com/", false},
      {domain, "http://dl.kalvora.com/get/x/x", false},
      {domain, "http://evil.com/?tessivo.ru", false},
      {domain, "http://dl.tessivo.ru@evil.com/", false},
      {domain, "ftp://dl.tessivo.ru/", false},
      // Without it, the host alone.
      {hostOnly, "http://tessivo.ru/x", true},
      {hostOnly, "http://dl.tessivo.ru/x", false},
      {"127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc", "http://127.0.0.1:4000/",
       true},
      // libcurl's mark of an HttpOnly cookie; any other "#" is a comment.
      {"#HttpOnly_" + domain, "http://dl.tessivo.ru/", true},
      {"#" + domain, "http://dl.tessivo.ru/", false},
      // The path and what lies below it at a "/".
      {path, "http://dl.tessivo.ru/get", true},
      {path, "http://dl.tessivo.ru/get/x/x", true},
      {path, "http://dl.tessivo.ru/get?x", true},
      {path, "http://dl.tessivo.ru/getter", false},
      {path, "http://dl.tessivo.ru/", false},
      {path, "http://dl.tessivo.ru?/get/x", false},
      {"dl.tessivo.ru\tFALSE\t/get/\tFALSE\t0\tsid\tabc",
       "http://dl.tessivo.ru/get/x", true},
      // Secure cookies over https only.
      {secure, "http://dl.tessivo.ru/", false},
      {secure, "HTTPS://dl.tessivo.ru/", true},
      // 0 is a session cookie; other times are checked against now.
      {"dl.tessivo.ru\tFALSE\t/\tFALSE\t1799999999\tsid\tabc",
       "http://dl.tessivo.ru/", false},
      {"dl.tessivo.ru\tFALSE\t/\tFALSE\t1800000001\tsid\tabc",
       "http://dl.tessivo.ru/", true},
      // Lines that are no cookie, or would break the header line.
      {"dl.tessivo.ru\tFALSE\t/\tFALSE\t0\tsid", "http://dl.tessivo.ru/",
       false},
      {"dl.tessivo.ru\tFALSE\t/\tFALSE\tsoon\tsid\tabc",
       "http://dl.tessivo.ru/", false},
      {"dl.tessivo.ru\tFALSE\t/\tFALSE\t0\tsid\tabc\r\nX-Evil: 1",
       "http://dl.tessivo.ru/", false},
      {"dl.tessivo.ru\tFALSE\t/\tFALSE\t0\tsid\ta;b=c", "http://dl.tessivo.ru/",
       false},
      {"\tTRUE\t/\tFALSE\t0\tsid\tabc", "http://dl.tessivo.ru/", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line + " for " + c.url);
    EXPECT_EQ(CookieHeaderFor({c.line}, c.url, kNow), c.sent ? "sid=abc" : "");
  }
}

TEST(CookieHeaderFor, TheCookiesThatApplyInOneHeader) {
  const std::vector<std::string> jar = {
      ".durmelle.com\tTRUE\t/\tFALSE\t0\tsid\t1",
      ".kalvora.com\tTRUE\t/\tFALSE\t0\tsid\tnot-this-one",
      "#HttpOnly_dl.durmelle.com\tFALSE\t/get\tFALSE\t0\tlang\ten",
      "dl.durmelle.com\tFALSE\t/\tFALSE\t0\tempty\t",
  };
  EXPECT_EQ(CookieHeaderFor(jar, "http://dl.durmelle.com/get/a/a", 0),
            "sid=1; lang=en; empty=");
  EXPECT_EQ(CookieHeaderFor(jar, "http://www.kalvora.com/", 0),
            "sid=not-this-one");
}

TEST(Aria2ExitCode, DocumentedCodesToPlghostsStatus) {
  const struct {
    int aria2;
    ExitCode plghost;
  } cases[] = {
      {3, kExitDead},     {4, kExitDead},     {9, kExitWrite},
      {11, kExitWrite},   {13, kExitWrite},   {14, kExitWrite},
      {15, kExitWrite},   {16, kExitWrite},   {17, kExitWrite},
      {18, kExitWrite},   {29, kExitBusy},    {1, kExitNetwork},
      {2, kExitNetwork},  {5, kExitNetwork},  {6, kExitNetwork},
      {8, kExitNetwork},  {19, kExitNetwork}, {22, kExitNetwork},
      {23, kExitNetwork}, {24, kExitNetwork}, {31, kExitNetwork},
      {0, kExitNetwork},  {99, kExitNetwork}, {-1, kExitNetwork},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Aria2ExitCode(c.aria2), c.plghost) << c.aria2;
  EXPECT_EQ(Aria2ErrorMeaning(3), "resource not found");
  EXPECT_EQ(Aria2ErrorMeaning(18), "could not create the directory");
  EXPECT_EQ(Aria2ErrorMeaning(31), "an error unknown to plghost");
}

TEST(ShownRpcUrl, WithoutUserAndPassword) {
  const struct {
    const char *given, *shown;
  } cases[] = {
      {"http://127.0.0.1:6800/jsonrpc", "http://127.0.0.1:6800/jsonrpc"},
      {"https://me:pw@aria.lan:6800/jsonrpc", "https://aria.lan:6800/jsonrpc"},
      {"http://me:p@w@aria.lan/jsonrpc", "http://aria.lan/jsonrpc"},
      {"http://aria.lan/jsonrpc?at=a@b", "http://aria.lan/jsonrpc?at=a@b"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ShownRpcUrl(c.given), c.shown) << c.given;
}

TEST(Aria2Request, TheTokenGoesFirstWhenThereIsASecret) {
  const nlohmann::json params = {nlohmann::json::array({"http://a/b"}),
                                 {{"out", "b"}}};
  const nlohmann::json with = Aria2Request("aria2.addUri", params, "s3");
  EXPECT_EQ(with["jsonrpc"], "2.0");
  EXPECT_EQ(with["method"], "aria2.addUri");
  EXPECT_TRUE(with.contains("id"));
  EXPECT_EQ(with["params"],
            nlohmann::json::parse(R"(["token:s3", ["http://a/b"],
                                      {"out": "b"}])"));
  EXPECT_EQ(Aria2Request("aria2.addUri", params, "")["params"], params);
}

// Stands in for aria2c: records what it is sent, answers by path.
class FakeAria2 {
public:
  FakeAria2() {
    server_.Post("/ok", [this](const httplib::Request &request,
                               httplib::Response &response) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_ = request.body;
      response.set_content(
          R"({"id":"plghost","jsonrpc":"2.0","result":"2089b05ecca3d829"})",
          "application/json-rpc");
    });
    server_.Post("/unauthorized", [](const httplib::Request &,
                                     httplib::Response &response) {
      response.status = 400;
      response.set_content(R"({"id":"plghost","jsonrpc":"2.0","error":)"
                           R"({"code":1,"message":"Unauthorized"}})",
                           "application/json-rpc");
    });
    server_.Post(
        "/forged", [](const httplib::Request &, httplib::Response &response) {
          response.status = 400;
          response.set_content(R"({"id":"plghost","jsonrpc":"2.0","error":)"
                               R"({"code":1,"message":)"
                               R"("Unauthorized\n\u001b[2Jforged line"}})",
                               "application/json-rpc");
        });
    server_.Post("/echo-secret", [](const httplib::Request &request,
                                    httplib::Response &response) {
      // The token repeated in aria2's words, as a hostile daemon may.
      const nlohmann::json call = nlohmann::json::parse(request.body);
      response.status = 400;
      response.set_content(
          nlohmann::json(
              {{"id", "plghost"},
               {"jsonrpc", "2.0"},
               {"error",
                {{"code", 1},
                 {"message",
                  "no such token " + call["params"][0].get<std::string>()}}}})
              .dump(),
          "application/json-rpc");
    });
    server_.Post("/error-500",
                 [](const httplib::Request &, httplib::Response &response) {
                   response.status = 500;
                   response.set_content("<h1>oops</h1>", "text/html");
                 });
    server_.Post("/not-json",
                 [](const httplib::Request &, httplib::Response &response) {
                   response.set_content("hello", "text/plain");
                 });
    server_.Post(
        "/huge", [](const httplib::Request &, httplib::Response &response) {
          response.set_content(std::string(kMaxRpcResponseBytes + 1, ' '),
                               "application/json-rpc");
        });
    server_.Post("/slow",
                 [](const httplib::Request &, httplib::Response &response) {
                   std::this_thread::sleep_for(std::chrono::seconds(2));
                   response.set_content("{}", "application/json-rpc");
                 });
    server_.Post("/script", [this](const httplib::Request &request,
                                   httplib::Response &response) {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(nlohmann::json::parse(request.body));
      const nlohmann::json answer = script_(calls_.back());
      response.status = answer.contains("error") ? 400 : 200;
      response.set_content(answer.dump(), "application/json-rpc");
    });
    server_.Post("/moved",
                 [](const httplib::Request &, httplib::Response &response) {
                   response.set_redirect("/ok", 307);
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
      std::this_thread::yield();
  }
  ~FakeAria2() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  // What "/script" answers to each call it is sent.
  void Script(std::function<nlohmann::json(const nlohmann::json &)> script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
  }
  std::vector<nlohmann::json> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string received_;
  std::function<nlohmann::json(const nlohmann::json &)> script_;
  std::vector<nlohmann::json> calls_;
};

nlohmann::json Result(const nlohmann::json &result) {
  return {{"id", "plghost"}, {"jsonrpc", "2.0"}, {"result", result}};
}
nlohmann::json Fault(const std::string &message) {
  return {{"id", "plghost"},
          {"jsonrpc", "2.0"},
          {"error", {{"code", 1}, {"message", message}}}};
}

TEST(Aria2Rpc, AnswersAndFailuresWithoutTheSecret) {
  FakeAria2 aria2;
  const std::string secret = "Zq8secretXk2";
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/jsonrpc";
  const struct {
    std::string url;
    std::string error; // empty: the call succeeds
  } cases[] = {
      {aria2.Url("/ok"), ""},
      {aria2.Url("/unauthorized"),
       "aria2 refused aria2.addUri: Unauthorized (a wrong or missing secret: "
       "--aria2-secret or PLGHOST_ARIA2_SECRET)"},
      // A line feed and an escape sequence would forge plghost's lines.
      {aria2.Url("/forged"),
       "aria2 refused aria2.addUri: Unauthorized\\x0a\\x1b[2Jforged line"},
      {aria2.Url("/echo-secret"),
       "aria2 refused aria2.addUri: no such token token:(the secret)"},
      {aria2.Url("/error-500"), "aria2's RPC at " + aria2.Url("/error-500") +
                                    " answered HTTP status 500"},
      // A user and password in the address are never shown.
      {"http://me:pw@" + aria2.Url("/error-500").substr(7),
       "aria2's RPC at " + aria2.Url("/error-500") +
           " answered HTTP status 500"},
      {aria2.Url("/not-json"), "aria2's RPC at " + aria2.Url("/not-json") +
                                   " answered something other than JSON-RPC"},
      {aria2.Url("/huge"), "aria2's RPC at " + aria2.Url("/huge") +
                               " sent an answer larger than 1 MiB"},
      {aria2.Url("/slow"), "aria2's RPC at " + aria2.Url("/slow") +
                               " did not answer within 0.5 s (--max-time)"},
      // The token is never carried on to another address.
      {aria2.Url("/moved"),
       "aria2's RPC at " + aria2.Url("/moved") + " answered HTTP status 307"},
      {closed, "cannot reach aria2's RPC at " + closed + ": "},
  };
  const nlohmann::json params = {nlohmann::json::array({"http://a/b"}),
                                 {{"out", "b"}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    Aria2Settings settings;
    settings.rpcUrl = c.url;
    settings.secret = secret;
    settings.maxTimeSeconds = 0.5;
    Aria2Rpc rpc(settings);
    std::string error;
    const auto result = rpc.Call("aria2.addUri", params, error);
    EXPECT_EQ(result.has_value(), c.error.empty());
    if (c.error.empty()) {
      EXPECT_EQ(*result, "2089b05ecca3d829");
      EXPECT_EQ(nlohmann::json::parse(aria2.Received()),
                Aria2Request("aria2.addUri", params, secret));
    } else if (c.url == closed) {
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(error.find(secret), std::string::npos);
  }
}

TEST(TellStatuses, OneAnswerOrFaultPerGidInOneCall) {
  FakeAria2 aria2;
  aria2.Script([](const nlohmann::json &) {
    return Result(nlohmann::json::parse(R"([
        [{"status": "active", "totalLength": "100", "completedLength": "40"}],
        {"code": 1, "message": "GID 00000000000000b2 is not found"},
        {"code": 1, "message": "busy\nforged"},
        [{"files": []}],
        [{"version": "1.37.0"}]])"));
  });
  Aria2Settings settings;
  settings.rpcUrl = aria2.Url("/script");
  settings.secret = "s3";
  Aria2Rpc rpc(settings);
  std::string error;
  const auto statuses = TellStatuses(rpc, {"a1", "b2", "c3", "d4"}, error);
  ASSERT_TRUE(statuses) << error;
  ASSERT_EQ(statuses->size(), 4u);
  ASSERT_TRUE((*statuses)[0].status);
  EXPECT_EQ((*statuses)[0].status->completed, 40);
  EXPECT_EQ((*statuses)[0].status->total, 100);
  EXPECT_FALSE((*statuses)[1].status);
  EXPECT_TRUE((*statuses)[1].unknown);
  EXPECT_FALSE((*statuses)[2].unknown);
  EXPECT_EQ((*statuses)[2].fault, "busy\\x0aforged");
  EXPECT_FALSE((*statuses)[3].status);
  EXPECT_EQ((*statuses)[3].fault, "an answer without its status");

  // The token goes in each call, where aria2 looks for it, not outside.
  const std::vector<nlohmann::json> calls = aria2.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["method"], "system.multicall");
  const nlohmann::json &inner = calls[0]["params"];
  ASSERT_EQ(inner.size(), 1u);
  ASSERT_EQ(inner[0].size(), 5u);
  EXPECT_EQ(inner[0][1]["methodName"], "aria2.tellStatus");
  EXPECT_EQ(inner[0][1]["params"][0], "token:s3");
  EXPECT_EQ(inner[0][1]["params"][1], "b2");

  EXPECT_EQ(inner[0][4]["methodName"], "aria2.getVersion");
  EXPECT_EQ(inner[0][4]["params"], nlohmann::json::array({"token:s3"}));

  // Fewer answers than calls: none can be matched to its GID.
  aria2.Script([](const nlohmann::json &) {
    return Result(nlohmann::json::array({nlohmann::json::array({"x"})}));
  });
  EXPECT_FALSE(TellStatuses(rpc, {"a1", "b2"}, error));
  EXPECT_EQ(error, "aria2 answered system.multicall with 1 answers for 3 "
                   "calls");

  // A wrong secret: aria2 answers the batch but refuses each call in it.
  aria2.Script([](const nlohmann::json &) {
    return Result(nlohmann::json::parse(R"([
        {"code": 1, "message": "Unauthorized"},
        {"code": 1, "message": "Unauthorized"}])"));
  });
  EXPECT_FALSE(TellStatuses(rpc, {"a1"}, error));
  EXPECT_EQ(error, "aria2 refused aria2.getVersion: Unauthorized (a wrong or "
                   "missing secret: --aria2-secret or PLGHOST_ARIA2_SECRET)");
}

TEST(ForceRemove, GoneOrEndedCountsAsRemoved) {
  const struct {
    const char *name;
    nlohmann::json forceRemove, removeResult;
    bool removed;
  } cases[] = {
      {"active", Result("a1"), Result("OK"), true},
      {"ended already", Fault("GID a1 cannot be removed now"), Result("OK"),
       true},
      {"forgotten", Fault("Active Download not found for GID a1"),
       Fault("GID a1 is not found"), true},
      {"refused", Fault("Unauthorized"), Fault("Unauthorized"), false},
  };
  FakeAria2 aria2;
  Aria2Settings settings;
  settings.rpcUrl = aria2.Url("/script");
  Aria2Rpc rpc(settings);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    aria2.Script([&](const nlohmann::json &call) {
      return call["method"] == "aria2.forceRemove" ? c.forceRemove
                                                   : c.removeResult;
    });
    std::string error;
    EXPECT_EQ(ForceRemove(rpc, "a1", error), c.removed);
    EXPECT_EQ(error.empty(), c.removed) << error;
  }
  const std::vector<nlohmann::json> calls = aria2.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0]["method"], "aria2.forceRemove");
  EXPECT_EQ(calls[0]["params"], nlohmann::json::array({"a1"}));
}

TEST(IsUnknownGid, AriasWordsForAGidItDoesNotKnow) {
  EXPECT_TRUE(IsUnknownGid("GID 2089b05ecca3d829 is not found"));
  EXPECT_TRUE(IsUnknownGid(
      "aria2 refused aria2.tellStatus: GID 2089b05ecca3d829 is not found"));
  EXPECT_FALSE(IsUnknownGid("No URI available."));
  EXPECT_FALSE(IsUnknownGid("the file is not found"));
}

// The answer's own words, a refusal's and a download's error message, come
// escaped as every outside text; the other answers as Call tells them.
TEST(ReadAria2Answer, ItsWordsComeEscaped) {
  const std::string where = "aria2's RPC at http://127.0.0.1:6800/jsonrpc";
  const struct {
    long status;
    std::string body, error; // error empty: a result
  } cases[] = {
      {200,
       R"({"jsonrpc":"2.0","error":{"code":1,"message":"\u009b2J\u007f"}})",
       "aria2 refused aria2.addUri: \\xc2\\x9b2J\\x7f"},
      {400, R"({"jsonrpc":"2.0","error":{"code":1,"message":"Unauthorized"}})",
       "aria2 refused aria2.addUri: Unauthorized (a wrong or missing secret: "
       "--aria2-secret or PLGHOST_ARIA2_SECRET)"},
      {400, R"({"jsonrpc":"2.0","error":1})",
       "aria2 refused aria2.addUri: an error without a message"},
      {200, R"({"jsonrpc":"2.0","result":"2089b05ecca3d829"})", ""},
      {400, R"({"jsonrpc":"2.0","result":"2089b05ecca3d829"})",
       where + " answered HTTP status 400"},
      {200, "\x1b[2J", where + " answered something other than JSON-RPC"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    std::string error;
    const auto result =
        ReadAria2Answer("aria2.addUri", where, c.status, c.body, error);
    EXPECT_EQ(result.has_value(), c.error.empty());
    EXPECT_EQ(error, c.error);
  }

  const auto s = ParseAria2Status(nlohmann::json::parse(R"({
      "status": "error", "errorCode": "99999999999",
      "errorMessage": "No URI\r\n\u001b]0;title\u0007"})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->errorMessage, "No URI\\x0d\\x0a\\x1b]0;title\\x07");
  EXPECT_EQ(s->errorCode, 0); // fits no int: none of aria2's
}

TEST(ParseAria2Status, NumbersAsAria2WritesThem) {
  const auto s = ParseAria2Status(nlohmann::json::parse(R"({
      "status": "error", "totalLength": "3145745",
      "completedLength": "1048576", "errorCode": "22",
      "errorMessage": "No URI available.",
      "files": [{"path": "/out/archive.bin", "index": "1"}]})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, "error");
  EXPECT_EQ(s->total, 3145745);
  EXPECT_EQ(s->completed, 1048576);
  EXPECT_EQ(s->errorCode, 22);
  EXPECT_EQ(s->errorMessage, "No URI available.");
  EXPECT_EQ(s->path, "/out/archive.bin");
  // A size of 0 before the first answer is no size yet.
  const auto waiting = ParseAria2Status(nlohmann::json::parse(
      R"({"status": "waiting", "totalLength": "0", "files": []})"));
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->total, -1);
  EXPECT_EQ(waiting->path, "");
  EXPECT_FALSE(ParseAria2Status(nlohmann::json::parse(R"({"files": []})")));
  EXPECT_FALSE(ParseAria2Status(nlohmann::json::parse(R"("OK")")));
}

} // namespace

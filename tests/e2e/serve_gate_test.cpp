// plghost serve's HTTP front under what a local attacker or a careless
// second start does: crowds of idle and slow connections, bodies past the
// bound in either framing, a second serve on the port or on the state
// folder, state folders that others can write.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "process.h"
#include "temp_dir.h"
#include "web/api.h"
#include "web/http_gate.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A TCP connection to the server on loopback, closed with the object.
class Socket {
public:
  explicit Socket(int port)
      : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&address),
                           sizeof address) != 0) {
      throw std::runtime_error("cannot connect to port " +
                               std::to_string(port));
    }
  }
  ~Socket() { close(fd_); }
  Socket(const Socket &) = delete;
  Socket &operator=(const Socket &) = delete;

  int fd() const { return fd_; }
  bool Send(const std::string &bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // The bytes up to and with the first blank line (an answer's head);
  // empty when the server closes first or says nothing for 5 s.
  std::string Head() {
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd watch{fd_, POLLIN, 0};
      if (poll(&watch, 1, 5000) != 1 || recv(fd_, &c, 1, 0) != 1)
        return {};
      head += c;
    }
    return head;
  }
  // The status line of the next answer, its body read past (by its
  // Content-Length); empty when none comes.
  std::string Answer() {
    const std::string head = Head();
    static const std::regex length(R"(\r\nContent-Length: (\d+)\r\n)",
                                   std::regex::icase);
    std::smatch m;
    const size_t body =
        std::regex_search(head, m, length) ? std::stoul(m[1]) : 0;
    for (size_t left = body; left > 0; --left) {
      char c = 0;
      pollfd watch{fd_, POLLIN, 0};
      if (poll(&watch, 1, 5000) != 1 || recv(fd_, &c, 1, 0) != 1)
        return {};
    }
    return head.substr(0, head.find("\r\n"));
  }
  // Whether the server has closed it (or reset it): recv ends, without
  // waiting when wait is 0.
  bool ClosedByServer(int waitMs = 0) {
    pollfd watch{fd_, POLLIN, 0};
    if (poll(&watch, 1, waitMs) != 1)
      return false;
    char c = 0;
    return recv(fd_, &c, 1, MSG_PEEK) <= 0;
  }

private:
  int fd_;
};

// Descriptors for the crowds below, in this process and in serve (which
// keeps some for itself); false when the system's limit allows too few.
bool RaiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0 &&
         limit.rlim_cur >= gate::kMaxConnectionsPerClient +
                               static_cast<rlim_t>(gate::kOtherFiles) + 64;
}

class ServeGate : public ::testing::Test {
protected:
  struct Running {
    std::unique_ptr<BackgroundProcess> process;
    int port = 0;
    std::string token;
    httplib::Headers Auth() const {
      return {{"Authorization", "Bearer " + token}};
    }
  };

  std::vector<std::string> Argv(const std::string &listen,
                                const fs::path &state) {
    return {"/usr/bin/env",
            "-u",
            "PLGHOST_PLUGINS",
            "XDG_CONFIG_HOME=" + (scratch_ / "config"),
            "XDG_DATA_HOME=" + (scratch_ / "data"),
            PLGHOST_PATH,
            "serve",
            "--listen",
            listen,
            "--state",
            state.string(),
            "-o",
            scratch_ / "out"};
  }

  // serve on a free port with state, once it prints its address.
  Running Start(const fs::path &state) {
    const std::string out = scratch_ / ("out-" + std::to_string(++runs_));
    const std::string err = scratch_ / ("err-" + std::to_string(runs_));
    Running serve;
    serve.process = std::make_unique<BackgroundProcess>(
        Argv("127.0.0.1:0", state), out, err);
    static const std::regex address(
        R"(http://127\.0\.0\.1:(\d+)/[?#]token=([0-9a-f]{64}))");
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
      std::ifstream in(out);
      std::string line;
      std::smatch m;
      if (std::getline(in, line) && in.good()) {
        if (!std::regex_match(line, m, address))
          throw std::runtime_error("plghost serve printed: " + line);
        serve.port = std::stoi(m[1]);
        serve.token = m[2];
        return serve;
      }
      std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("plghost serve printed no address: " +
                             ReadFile(err));
  }

  // serve that is to refuse to start: its exit status and its stderr
  // (-1 when it ran on instead).
  std::pair<int, std::string> Refused(const std::string &listen,
                                      const fs::path &state) {
    const std::string out = scratch_ / ("out-" + std::to_string(++runs_));
    const std::string err = scratch_ / ("err-" + std::to_string(runs_));
    BackgroundProcess process(Argv(listen, state), out, err);
    if (!ProcessEnds(process.pid())) {
      process.Signal(SIGKILL);
      process.Wait();
      return {-1, ReadFile(err)};
    }
    return {process.Wait(), ReadFile(err)};
  }

  // A GET with a client that waits no more than 3 s: its status, -1 for
  // none.
  static int Get(const Running &serve, const std::string &path) {
    httplib::Client client("127.0.0.1", serve.port);
    client.set_connection_timeout(3s);
    client.set_read_timeout(3s);
    const auto res = client.Get(path.c_str(), serve.Auth());
    return res ? res->status : -1;
  }

  TempDir scratch_;
  fs::path state_ = scratch_ / "state";

private:
  int runs_ = 0;
};

TEST_F(ServeGate, IdleAndSlowCrowdsLeaveThePageAndTheApiAnswering) {
  if (!RaiseFileLimit())
    GTEST_SKIP() << "the open-file limit is below the gate's bounds";
  const Running serve = Start(state_);
  // Each slow connection sends one byte of its head every 2 s.
  const std::string head =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(40, 's');
  std::vector<std::unique_ptr<Socket>> slow, idle;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<Socket>(serve.port));
    ASSERT_TRUE(slow.back()->Send(head.substr(0, 1)));
  }
  const auto firstByte = Clock::now();
  for (int i = 0; i < 1000; ++i)
    idle.push_back(std::make_unique<Socket>(serve.port));

  EXPECT_EQ(Get(serve, "/"), 200);
  EXPECT_EQ(Get(serve, "/api/links"), 200);
  int closedEarly = 0;
  for (const auto &crowd : {&slow, &idle}) {
    for (const auto &s : *crowd)
      closedEarly += s->ClosedByServer();
  }
  EXPECT_EQ(closedEarly, 0);

  // The slow ones go once their head has taken too long.
  size_t sent = 1;
  auto nextByte = firstByte + 2s;
  std::vector<bool> closed(slow.size(), false);
  size_t open = slow.size();
  while (open > 0 && Clock::now() < firstByte + gate::kHeadTime + 3s) {
    if (Clock::now() >= nextByte) {
      for (size_t i = 0; i < slow.size(); ++i) {
        if (!closed[i])
          slow[i]->Send(head.substr(sent, 1));
      }
      ++sent;
      nextByte += 2s;
    }
    for (size_t i = 0; i < slow.size(); ++i) {
      if (!closed[i] && slow[i]->ClosedByServer()) {
        closed[i] = true;
        --open;
        EXPECT_GE(Clock::now(), firstByte + gate::kHeadTime - 1s);
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(open, 0u);
  EXPECT_EQ(Get(serve, "/api/links"), 200);
}

// At the bound of one address's connections, the one that has waited
// longest for a request of its own makes room: not the oldest one, which
// has just been answered, and not the newcomer.
TEST_F(ServeGate, AtTheBoundTheLongestWaitingConnectionMakesRoom) {
  if (!RaiseFileLimit())
    GTEST_SKIP() << "the open-file limit is below the gate's bounds";
  const Running serve = Start(state_);
  std::vector<std::unique_ptr<Socket>> crowd;
  for (size_t i = 0; i < gate::kMaxConnectionsPerClient; ++i)
    crowd.push_back(std::make_unique<Socket>(serve.port));
  const std::string get = "GET /api/links HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Authorization: Bearer " +
                          serve.token + "\r\n\r\n";
  ASSERT_TRUE(crowd[0]->Send(get));
  ASSERT_TRUE(crowd[0]->Head().starts_with("HTTP/1.1 200 "));

  EXPECT_EQ(Get(serve, "/api/links"), 200);
  EXPECT_TRUE(crowd[1]->ClosedByServer(5000));
  EXPECT_FALSE(crowd[0]->ClosedByServer());
  EXPECT_FALSE(crowd.back()->ClosedByServer());
}

TEST_F(ServeGate, BodiesPastTheBoundAre413InEitherFramingAndOthersGoThrough) {
  const Running serve = Start(state_);
  httplib::Client client("127.0.0.1", serve.port);
  client.set_read_timeout(10s);
  // Chunked, in pieces of 64 KiB, as a client that does not know the size.
  const auto chunked = [&](const std::string &body) {
    return client.Post(
        "/api/links", serve.Auth(),
        [body](size_t offset, httplib::DataSink &sink) {
          if (offset < body.size())
            sink.write(body.data() + offset,
                       std::min<size_t>(64 * 1024, body.size() - offset));
          else
            sink.done();
          return true;
        },
        "application/json");
  };
  const std::string links = R"({"links":["http://durmelle.com/file/a"]})";
  const std::string tooLarge =
      R"({"links":[")" + std::string(2 * kMaxRequestBytes, 'a') + R"("]})";

  auto res = chunked(tooLarge);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, R"({"error":"the request is too large"})");
  res = chunked(links);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 201) << res->body;

  // With Expect: 100-continue, curl's way for large bodies, the interim
  // answer comes before the body is sent, and a length past the bound is
  // refused before it is.
  const auto expecting = [&](size_t length) {
    Socket s(serve.port);
    s.Send("POST /api/links HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Authorization: Bearer " +
           serve.token +
           "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n");
    std::string head = s.Head();
    if (head == "HTTP/1.1 100 Continue\r\n\r\n") {
      s.Send(links);
      head = s.Head();
    }
    return head.substr(0, head.find("\r\n"));
  };
  EXPECT_EQ(expecting(links.size()), "HTTP/1.1 201 Created");
  EXPECT_EQ(expecting(kMaxRequestBytes + 1), "HTTP/1.1 413 Payload Too Large");

  const auto listed = client.Get("/api/links", serve.Auth());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200);
  const nlohmann::json body = nlohmann::json::parse(listed->body);
  EXPECT_EQ(body["links"].size(), 2u);
  for (const auto &link : body["links"])
    EXPECT_EQ(link["url"], "http://durmelle.com/file/a");
}

// Requests sent one after another without waiting are answered in turn,
// the bytes of the next kept while one is answered, a GET's body too.
TEST_F(ServeGate, PipelinedRequestsAreAnsweredInTurn) {
  const Running serve = Start(state_);
  Socket s(serve.port);
  const std::string auth =
      "Host: 127.0.0.1\r\nAuthorization: Bearer " + serve.token + "\r\n";
  const std::string add = R"({"links":["http://durmelle.com/file/a"]})";
  ASSERT_TRUE(s.Send("GET /api/links HTTP/1.1\r\n" + auth + "\r\n" +
                     "GET /api/links/999 HTTP/1.1\r\n" + auth +
                     "Content-Length: 23\r\n\r\nGET /api/links HTTP/1.1" +
                     "POST /api/links HTTP/1.1\r\n" + auth +
                     "Content-Type: application/json\r\nContent-Length: " +
                     std::to_string(add.size()) + "\r\n\r\n" + add +
                     "GET /api/links/1 HTTP/1.1\r\n" + auth + "\r\n"));
  EXPECT_EQ(s.Answer(), "HTTP/1.1 200 OK");
  EXPECT_EQ(s.Answer(), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(s.Answer(), "HTTP/1.1 201 Created");
  EXPECT_EQ(s.Answer(), "HTTP/1.1 200 OK");
  EXPECT_FALSE(s.ClosedByServer());
}

TEST_F(ServeGate, ASecondServeOnThePortOrTheStateFolderIsRefused) {
  const Running first = Start(state_);
  const std::string listen = "127.0.0.1:" + std::to_string(first.port);
  const auto [portCode, portErr] = Refused(listen, scratch_ / "other");
  EXPECT_EQ(portCode, 3);
  EXPECT_EQ(portErr,
            "plghost: cannot listen on " + listen + ": the port is taken\n");
  EXPECT_EQ(Get(first, "/api/links"), 200);

  const auto [stateCode, stateErr] = Refused("127.0.0.1:0", state_);
  EXPECT_EQ(stateCode, 10);
  EXPECT_EQ(stateErr, "plghost: the state folder " + state_.string() +
                          " is in use by process " +
                          std::to_string(first.process->pid()) + "\n");
  EXPECT_EQ(Get(first, "/api/links"), 200);
}

TEST_F(ServeGate, StateFolderModesAreKeptAndUnsafeFoldersRefused) {
  struct Case {
    const char *name;
    int mode;      // of the folder made before; -1: none
    int modeAfter; // when serve starts; -1: it is refused
  };
  const Case cases[] = {
      {"new", -1, 0700},
      {"private", 0700, 0700},
      {"readable by all", 0755, 0755},
      {"shared with the sticky bit", 01777, -1},
      {"group-writable", 0775, -1},
  };
  for (const Case &c : cases) {
    const fs::path dir = scratch_ / (std::string("state-") + c.name);
    if (c.mode >= 0) {
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      ASSERT_EQ(chmod(dir.c_str(), static_cast<mode_t>(c.mode)), 0);
    }
    if (c.modeAfter < 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", c.mode);
      const auto [code, err] = Refused("127.0.0.1:0", dir);
      EXPECT_EQ(code, 23) << c.name;
      EXPECT_EQ(err, "plghost: the state folder " + dir.string() +
                         " can be written by others (mode " + mode +
                         "), who could read the token or change the "
                         "queue\n")
          << c.name;
      EXPECT_FALSE(fs::exists(dir / "token")) << c.name;
    } else {
      Running serve = Start(dir);
      EXPECT_EQ(Get(serve, "/api/links"), 200) << c.name;
      serve.process->Signal(SIGTERM);
      EXPECT_EQ(serve.process->Wait(), 128 + SIGTERM) << c.name;
    }
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << c.name;
    EXPECT_EQ(static_cast<int>(st.st_mode & 07777),
              c.modeAfter < 0 ? c.mode : c.modeAfter)
        << c.name;
  }
}

TEST_F(ServeGate, AStateFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can give a folder to another user";
  ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
  ASSERT_EQ(chown(state_.c_str(), 4242, 4242), 0);
  const auto [code, err] = Refused("127.0.0.1:0", state_);
  EXPECT_EQ(code, 23);
  EXPECT_EQ(err, "plghost: the state folder " + state_.string() +
                     " belongs to another user (uid 4242)\n");
}

} // namespace

#include "web/http_gate.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "web/api.h"
#include "web/gate_refusal.h"
#include "web/gate_stream.h"
#include "web/request_framing.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kReadPiece = 64 * 1024;
// How often the time limits are looked at.
constexpr milliseconds kSweep(250);
// Accepting waits this long when the process has no file left to accept
// with and no connection to close for one.
constexpr milliseconds kAcceptPause(100);
constexpr int kEventsAtOnce = 256;
// Requests a connection is told it may still take, as cpp-httplib's
// Keep-Alive header needs a number; the gate counts none.
constexpr size_t kKeepAliveRequests = 1000;
// epoll keys of the two descriptors that are no connection.
constexpr uint64_t kListenKey = 0, kWakeKey = 1;

const FramingLimits kLimits{8 * 1024, 16 * 1024, kMaxRequestBytes};

// cpp-httplib's processing of one request, reached from outside its own
// accept loop. Its streamed answers go on while it takes itself to be
// listening (svr_sock_ set), and end at their next write once it is not.
class Server : public httplib::Server {
public:
  using httplib::Server::process_request;
  void Listening(int fd) { svr_sock_ = fd; }
};

enum class Phase { kWaiting, kBusy, kClosing };

struct Connection {
  uint64_t key = 0;
  int fd = -1;
  std::string peer;
  int peerPort = 0;
  Phase phase = Phase::kWaiting;
  std::string buffer;     // read, not yet handed to a worker
  RequestFrame frame;     // of buffer's first request
  bool continued = false; // the interim 100 is sent for it
  std::string out;        // what the loop still writes: a 100, a refusal
  Clock::time_point deadline;
  uint64_t waitOrder = 0; // when it began to wait, as a rank
};

// Whether the bytes after old can have ended a line or passed a bound of
// the head: before that, a head need not be scanned again.
bool HeadMayHaveMoved(const std::string &buffer, size_t old) {
  return buffer.find('\n', old) != std::string::npos ||
         (old < kLimits.maxLine && buffer.size() >= kLimits.maxLine) ||
         (old < kLimits.maxHead && buffer.size() >= kLimits.maxHead);
}

} // namespace

class HttpGate::Loop {
public:
  Loop(int listenFd, size_t workers, long openFiles)
      : listen_(listenFd), epoll_(epoll_create1(EPOLL_CLOEXEC)),
        wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        pool_(std::make_unique<httplib::ThreadPool>(workers)),
        maxConnections_(static_cast<size_t>(
            std::clamp(openFiles - gate::kOtherFiles, 16L,
                       static_cast<long>(gate::kMaxConnections)))),
        maxPerClient_(
            std::min(gate::kMaxConnectionsPerClient, maxConnections_)) {
    Watch(listen_, kListenKey, EPOLLIN, EPOLL_CTL_ADD);
    Watch(wake_, kWakeKey, EPOLLIN, EPOLL_CTL_ADD);
    server_.Listening(listen_);
    // What the answers' Keep-Alive header tells clients: the gate's idle
    // limit, and no count of requests of its own.
    server_.set_keep_alive_timeout(gate::kIdleTime.count());
    server_.set_keep_alive_max_count(kKeepAliveRequests);
  }

  ~Loop() {
    Finish();
    server_.Listening(INVALID_SOCKET);
    for (auto &[key, c] : connections_)
      close(c->fd);
    close(listen_);
    close(wake_);
    close(epoll_);
  }

  httplib::Server &server() { return server_; }

  void Run() {
    epoll_event events[kEventsAtOnce];
    Clock::time_point swept = Clock::now();
    while (!stopping_) {
      const int n = epoll_wait(epoll_, events, kEventsAtOnce,
                               static_cast<int>(kSweep.count()));
      for (int i = 0; i < n; ++i) {
        const uint64_t key = events[i].data.u64;
        if (key == kListenKey) {
          Accept();
        } else if (key == kWakeKey) {
          uint64_t count = 0;
          (void)!read(wake_, &count, sizeof count);
          TakeBack();
        } else {
          OnEvent(key, events[i].events);
        }
      }
      while (buffered_ > gate::kMaxBufferedBytes && Evict(nullptr, true)) {
      }
      const Clock::time_point now = Clock::now();
      if (now - swept >= kSweep) {
        swept = now;
        Sweep(now);
      }
      if (acceptPaused_ && now >= acceptAgain_) {
        acceptPaused_ = false;
        Watch(listen_, kListenKey, EPOLLIN, EPOLL_CTL_ADD);
      }
    }
    // The connections that wait go now; the workers' go when they end.
    std::vector<uint64_t> idle;
    for (const auto &[key, c] : connections_) {
      if (c->phase != Phase::kBusy)
        idle.push_back(key);
    }
    for (const uint64_t key : idle)
      Close(*connections_.at(key));
  }

  // From another thread: Run returns soon.
  void Stop() {
    stopping_ = true;
    server_.Listening(INVALID_SOCKET);
    Wake();
  }

  // Once Run returned: the workers end their answers.
  void Finish() {
    if (!finished_)
      pool_->shutdown();
    finished_ = true;
  }

private:
  void Watch(int fd, uint64_t key, uint32_t events, int op) {
    epoll_event e{};
    e.events = events;
    e.data.u64 = key;
    epoll_ctl(epoll_, op, fd, &e);
  }

  void Wake() {
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

  void WatchConnection(Connection &c, int op) {
    Watch(c.fd, c.key,
          EPOLLIN | EPOLLRDHUP | (c.out.empty() ? 0u : uint32_t{EPOLLOUT}), op);
  }

  void Accept() {
    for (int i = 0; i < kEventsAtOnce; ++i) {
      sockaddr_storage from{};
      socklen_t size = sizeof from;
      const int fd = accept4(listen_, reinterpret_cast<sockaddr *>(&from),
                             &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE) {
          if (!Evict(nullptr)) {
            acceptPaused_ = true;
            acceptAgain_ = Clock::now() + kAcceptPause;
            epoll_ctl(epoll_, EPOLL_CTL_DEL, listen_, nullptr);
            return;
          }
          continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
          continue;
        return; // EAGAIN: none left
      }
      char host[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
      getnameinfo(reinterpret_cast<sockaddr *>(&from), size, host, sizeof host,
                  service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
      if (!MakeRoom(host)) {
        close(fd);
        continue;
      }
      // Answers are written as a head and a body: neither waits for the
      // other's acknowledgement.
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      auto c = std::make_unique<Connection>();
      c->key = nextKey_++;
      c->fd = fd;
      c->peer = host;
      c->peerPort = std::atoi(service);
      ++perClient_[c->peer];
      Connection &added = *c;
      connections_.emplace(c->key, std::move(c));
      WaitForRequest(added, Clock::now());
      WatchConnection(added, EPOLL_CTL_ADD);
    }
  }

  // Room for one more connection from peer: false when every connection
  // that counts has a request being answered.
  bool MakeRoom(const std::string &peer) {
    while (connections_.size() >= maxConnections_) {
      if (!Evict(nullptr))
        return false;
    }
    for (auto count = perClient_.find(peer);
         count != perClient_.end() && count->second >= maxPerClient_;
         count = perClient_.find(peer)) {
      if (!Evict(&peer))
        return false;
    }
    return true;
  }

  // Closes the connection (of peer, when given; holding bytes of a request,
  // when asked) that has waited longest for a request of its own; false
  // when there is none.
  bool Evict(const std::string *peer, bool holdingBytes = false) {
    for (const auto &[order, c] : waiting_) {
      if ((peer == nullptr || c->peer == *peer) &&
          (!holdingBytes || !c->buffer.empty())) {
        Close(*c);
        return true;
      }
    }
    return false;
  }

  void Close(Connection &c) {
    if (c.phase != Phase::kBusy)
      epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    if (c.phase == Phase::kWaiting)
      waiting_.erase(c.waitOrder);
    const auto count = perClient_.find(c.peer);
    if (count != perClient_.end() && --count->second == 0)
      perClient_.erase(count);
    buffered_ -= c.buffer.size();
    connections_.erase(c.key);
  }

  void WaitForRequest(Connection &c, Clock::time_point now) {
    c.phase = Phase::kWaiting;
    c.waitOrder = nextOrder_++;
    waiting_.emplace(c.waitOrder, &c);
    c.deadline = now + (c.buffer.empty() ? gate::kIdleTime : gate::kHeadTime);
  }

  void OnEvent(uint64_t key, uint32_t events) {
    auto found = connections_.find(key);
    if (found == connections_.end() || found->second->phase == Phase::kBusy)
      return; // a worker's now, and not watched
    Connection &c = *found->second;
    if ((events & EPOLLOUT) != 0 && !Flush(c))
      return;
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0)
      OnReadable(c);
  }

  void OnReadable(Connection &c) {
    char piece[kReadPiece];
    const ssize_t n = recv(c.fd, piece, sizeof piece, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      return;
    if (n <= 0) {
      // Gone, before its request was whole, or after its refusal.
      Close(c);
      return;
    }
    if (c.phase == Phase::kClosing)
      return; // what comes after a refusal is dropped
    const size_t old = c.buffer.size();
    c.buffer.append(piece, static_cast<size_t>(n));
    buffered_ += static_cast<size_t>(n);
    Advance(c, old);
  }

  // Looks at c's buffer again after the bytes from old on came in.
  void Advance(Connection &c, size_t old) {
    const Clock::time_point now = Clock::now();
    if (c.frame.headBytes == 0) {
      // An empty line before a request is allowed, and ignored.
      const size_t blank =
          std::min(c.buffer.find_first_not_of("\r\n"), c.buffer.size());
      c.buffer.erase(0, blank);
      buffered_ -= blank;
      old = old > blank ? old - blank : 0;
      if (c.buffer.empty())
        return;
      if (old == 0)
        c.deadline = now + gate::kHeadTime; // its first byte
      if (!HeadMayHaveMoved(c.buffer, old))
        return;
    }
    const bool headBefore = c.frame.headBytes != 0;
    c.frame = ScanRequest(c.buffer, kLimits, c.frame);
    switch (c.frame.state) {
    case RequestFrame::State::kRefused:
      Refuse(c);
      return;
    case RequestFrame::State::kComplete:
      HandOver(c);
      return;
    case RequestFrame::State::kIncomplete:
      if (!headBefore && c.frame.headBytes != 0) {
        c.deadline = now + gate::kBodyTime;
        if (c.frame.expectsContinue && !c.continued) {
          c.continued = true;
          c.out += "HTTP/1.1 100 Continue\r\n\r\n";
          Flush(c);
        }
      }
      return;
    }
  }

  void Refuse(Connection &c) {
    waiting_.erase(c.waitOrder);
    c.phase = Phase::kClosing;
    c.out += GateRefusal(c.frame.status, c.frame.api);
    buffered_ -= c.buffer.size();
    std::string().swap(c.buffer);
    c.deadline = Clock::now() + gate::kLingerTime;
    Flush(c);
  }

  // Writes what the loop owes c; false when c is closed. A refusal's
  // connection is shut for writing once it is out, and read on (and
  // dropped) until its sender closes or the linger time ends: closed at
  // once, the sender's unread bytes would reset the connection before it
  // read the refusal.
  bool Flush(Connection &c) {
    while (!c.out.empty()) {
      const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        break;
      if (n <= 0) {
        Close(c);
        return false;
      }
      c.out.erase(0, static_cast<size_t>(n));
    }
    if (c.out.empty() && c.phase == Phase::kClosing)
      shutdown(c.fd, SHUT_WR);
    WatchConnection(c, EPOLL_CTL_MOD);
    return true;
  }

  void HandOver(Connection &c) {
    waiting_.erase(c.waitOrder);
    c.phase = Phase::kBusy;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    std::string request = c.buffer.substr(0, c.frame.length);
    // The interim answer is the gate's: cpp-httplib would send another.
    if (c.frame.expectsContinue)
      request.erase(c.frame.expectAt, c.frame.expectEnd - c.frame.expectAt);
    c.buffer.erase(0, c.frame.length);
    buffered_ -= c.frame.length;
    c.frame = {};
    c.continued = false;
    pool_->enqueue([this, key = c.key, fd = c.fd, peer = c.peer,
                    port = c.peerPort, owed = std::exchange(c.out, {}),
                    request = std::move(request)]() mutable {
      const bool keep = Answer(fd, std::move(request), peer, port, owed);
      {
        std::lock_guard<std::mutex> lock(returnedMutex_);
        returned_.emplace_back(key, keep);
      }
      Wake();
    });
  }

  // A worker's part: whether the connection can take another request.
  bool Answer(int fd, std::string request, const std::string &peer, int port,
              const std::string &owed) {
    GateStream stream(
        fd, std::move(request), peer, port,
        std::chrono::duration_cast<milliseconds>(gate::kWriteTime));
    if (!owed.empty() && stream.write(owed.data(), owed.size()) < 0)
      return false;
    bool closed = false;
    const bool answered =
        server_.process_request(stream, stopping_, closed, [](auto &) {});
    return answered && !closed && !stream.broken() && !stopping_;
  }

  // The connections that the workers are done with.
  void TakeBack() {
    std::vector<std::pair<uint64_t, bool>> back;
    {
      std::lock_guard<std::mutex> lock(returnedMutex_);
      back.swap(returned_);
    }
    const Clock::time_point now = Clock::now();
    for (const auto &[key, keep] : back) {
      const auto found = connections_.find(key);
      if (found == connections_.end())
        continue;
      Connection &c = *found->second;
      if (!keep) {
        Close(c);
        continue;
      }
      WaitForRequest(c, now);
      WatchConnection(c, EPOLL_CTL_ADD);
      if (!c.buffer.empty())
        Advance(c, 0); // the next request, sent without waiting
    }
  }

  void Sweep(Clock::time_point now) {
    std::vector<Connection *> late;
    for (const auto &[key, c] : connections_) {
      if (c->phase != Phase::kBusy && c->deadline <= now)
        late.push_back(c.get());
    }
    for (Connection *c : late)
      Close(*c);
  }

  Server server_;
  int listen_, epoll_, wake_;
  std::unique_ptr<httplib::TaskQueue> pool_;
  size_t maxConnections_, maxPerClient_;
  std::atomic<bool> stopping_{false};
  bool finished_ = false;
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  uint64_t nextKey_ = 2;
  // The connections without a request being answered, longest waiting
  // first.
  std::map<uint64_t, Connection *> waiting_;
  uint64_t nextOrder_ = 0;
  std::unordered_map<std::string, size_t> perClient_;
  size_t buffered_ = 0;
  bool acceptPaused_ = false;
  Clock::time_point acceptAgain_;
  std::mutex returnedMutex_;
  std::vector<std::pair<uint64_t, bool>> returned_;
};

HttpGate::HttpGate(int listenFd, size_t workers, long openFiles)
    : loop_(std::make_unique<Loop>(listenFd, workers, openFiles)) {}

HttpGate::~HttpGate() { Stop(); }

httplib::Server &HttpGate::server() { return loop_->server(); }

void HttpGate::Start() {
  thread_ = std::thread([this] { loop_->Run(); });
}

void HttpGate::Stop() {
  if (!thread_.joinable())
    return;
  loop_->Stop();
  thread_.join();
  loop_->Finish();
}

// serve's HTTP front: one thread that accepts every connection and reads
// each request whole, without blocking, before a worker answers it through
// cpp-httplib's own request processing (so the routes of AddRoutes are
// plain cpp-httplib handlers). A client that sends slowly or sits idle
// holds a buffer, never a thread; time limits and bounds on connections
// keep even those few.
#ifndef PLGHOST_HTTP_GATE_H
#define PLGHOST_HTTP_GATE_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

#include <httplib.h>

namespace gate {

// A request's head must be in this long after its first byte: a browser
// sends it at once, a slow client has had its chance.
constexpr auto kHeadTime = std::chrono::seconds(10);
// Its body, after the head: 1 MiB at well under 100 KiB/s.
constexpr auto kBodyTime = std::chrono::seconds(30);
// A connection with no request under way (a browser keeps them for the
// next one, curl opens one and waits to send) is closed after this.
constexpr auto kIdleTime = std::chrono::seconds(30);
// An answer's write that makes no progress for this long ends it.
constexpr auto kWriteTime = std::chrono::seconds(10);
// A refused request's sender has this long to read the refusal while the
// rest of what it sends is read and dropped.
constexpr auto kLingerTime = std::chrono::seconds(2);

// Connections at once, in all and from one address: at either bound the
// connection that has waited longest for a request of its own is closed.
constexpr size_t kMaxConnections = 4096;
constexpr size_t kMaxConnectionsPerClient = 2048;
// Bytes of unfinished requests held in all; beyond, the same rule.
constexpr size_t kMaxBufferedBytes = size_t{256} << 20;
// Open files kept for what is not a connection (the queue, downloads).
constexpr long kOtherFiles = 256;

} // namespace gate

class HttpGate {
public:
  // Serves on listenFd (Listen's; the gate closes it) with workers
  // threads; openFiles is the process's limit, which bounds the
  // connections too.
  HttpGate(int listenFd, size_t workers, long openFiles);
  ~HttpGate();
  HttpGate(const HttpGate &) = delete;
  HttpGate &operator=(const HttpGate &) = delete;

  // The routes, handlers and settings that answer each request.
  httplib::Server &server();

  void Start();
  // Ends accepting and reading, lets each worker finish its answer (an
  // answer that streams ends at its next write), and closes everything.
  void Stop();

private:
  class Loop;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

#endif

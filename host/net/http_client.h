// One HTTP session over libcurl: one connection cache and one cookie jar,
// shared by every page, post and download made through it.
#ifndef PLGHOST_HTTP_CLIENT_H
#define PLGHOST_HTTP_CLIENT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a server can make plghost hold or wait for. A stranger's server may
// send without end, so every response is bounded.
constexpr int64_t kDefaultMaxPageBytes = 32 << 20; // after content decoding
constexpr int64_t kMaxHeaderBytes = 256 << 10; // all header lines of a request
constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
constexpr double kDefaultMaxTimeSeconds = 120;
constexpr long kDefaultSpeedLimit = 1; // bytes a second
constexpr long kDefaultSpeedTime = 60; // seconds

struct HttpSettings {
  std::vector<std::string> connectTo; // curl's HOST1:PORT1:HOST2:PORT2
  // The whole of a page, post, HEAD request or captcha image; a download's
  // body is bounded by stall detection alone, since a large file may
  // rightly take hours. As given by --max-time, for the messages.
  double maxTimeSeconds = kDefaultMaxTimeSeconds;
  // A transfer that moves fewer than speedLimit bytes a second for
  // speedTime seconds has stalled.
  long speedLimit = kDefaultSpeedLimit;
  long speedTime = kDefaultSpeedTime;
  int64_t maxPageBytes = kDefaultMaxPageBytes; // pages and post responses
  bool verbose = false;
};

// A bound on a response's body, and what it is called in the message when
// a body goes past it.
struct BodyLimit {
  int64_t bytes = kDefaultMaxPageBytes;
  std::string what = "the page";
  std::string option; // the option that sets it, if any
};

struct HttpResponse {
  bool ok = false;   // the transfer completed (any HTTP status)
  std::string error; // why not, when !ok
  // Not ok because the address, or a redirect on the way, was not http or
  // https: nothing was fetched from it.
  bool refused = false;
  // Not ok, but worth another try: cut, stalled, reset, nothing received.
  bool transient = false;
  // Not ok because the response went past a size limit (body, header block,
  // redirects): the transfer was stopped there, and the same request would
  // meet the same limit again.
  bool limitExceeded = false;
  long status = 0;
  std::string body;
  // Header lines of every response on the way (redirects included), in
  // order, without their line ends; blank separator lines left out.
  std::vector<std::string> headers;
  std::string effectiveUrl;
};

// Receives the bytes of a download as they come, with the response so far
// (its status and header lines); false aborts it.
using BodySink = std::function<bool(const HttpResponse &response,
                                    const char *data, size_t size)>;

// The part of a download to ask for: from byte `from` on (0: all of it),
// only if the file is still the version `ifRange` names (an ETag or a
// Last-Modified date; empty: no condition).
struct FetchRange {
  int64_t from = 0;
  int64_t to = -1; // the last byte asked for; -1: to the end
  std::string ifRange;
  // Ask for "bytes=0-" even from the start, to learn whether the server
  // answers ranges.
  bool probe = false;
};
// Called with (bytes so far, total or -1) of this transfer as it goes.
using ProgressFn = std::function<void(int64_t now, int64_t total)>;

// Every request is http or https, redirects included; any other address is
// refused before a connection is made.
class HttpClient {
public:
  explicit HttpClient(const HttpSettings &settings);
  ~HttpClient();
  HttpClient(const HttpClient &) = delete;
  HttpClient &operator=(const HttpClient &) = delete;

  // A page: bounded by the settings' page size.
  HttpResponse Get(const std::string &url);
  HttpResponse Get(const std::string &url, const BodyLimit &limit);
  // Posts an application/x-www-form-urlencoded body.
  HttpResponse Post(const std::string &url, const std::string &formBody);
  HttpResponse Head(const std::string &url);
  // GET whose body goes to sink rather than into the response, with a
  // Range request when range.from > 0. No size or time limit on the body,
  // only stall detection.
  HttpResponse Fetch(const std::string &url, const BodySink &sink,
                     const FetchRange &range = {},
                     const ProgressFn &progress = nullptr);

  // The session's cookies, one Netscape cookie-file line each.
  std::vector<std::string> Cookies();

private:
  friend class RangeFetch;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What a segmented download's receiver does with a delivery of bytes.
enum class BodyTake {
  kAll,   // took them
  kPause, // hand them over again once the transfer is resumed
  kAbort, // end the transfer here
};
using RangeSink = std::function<BodyTake(const HttpResponse &response,
                                         const char *data, size_t size)>;

// One GET of a download as a libcurl easy handle, for a caller that drives
// several at once with curl's multi interface: the session's settings, its
// cookies (shared, so every connection of a download is the same session),
// and the same bounds and verdicts as HttpClient::Fetch. The client must
// outlive it.
class RangeFetch {
public:
  RangeFetch(HttpClient &client, const std::string &url,
             const FetchRange &range, RangeSink sink);
  ~RangeFetch();
  RangeFetch(const RangeFetch &) = delete;
  RangeFetch &operator=(const RangeFetch &) = delete;

  // The CURL* to add to a multi handle; null when the address was refused
  // before any request (Finish says why).
  void *curlHandle() const;
  // The response so far: status and header lines.
  const HttpResponse &soFar() const;
  // Continues a transfer whose sink paused it.
  void Resume();
  // The response once the multi handle reports the transfer done with
  // curlCode (a CURLcode), or at once when it was refused.
  HttpResponse Finish(int curlCode);

private:
  struct State;
  std::unique_ptr<State> state_;
};

#endif

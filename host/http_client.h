// One HTTP session over libcurl: one connection cache and one cookie jar,
// shared by every page, post and download made through it.
#ifndef PLGHOST_HTTP_CLIENT_H
#define PLGHOST_HTTP_CLIENT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct HttpSettings {
  std::vector<std::string> connectTo; // curl's HOST1:PORT1:HOST2:PORT2
  long maxTimeSeconds = 0;            // 0: no limit
  bool verbose = false;
};

struct HttpResponse {
  bool ok = false;   // the transfer completed (any HTTP status)
  std::string error; // why not, when !ok
  // Not ok because the address, or a redirect on the way, was not http or
  // https: nothing was fetched from it.
  bool refused = false;
  // Not ok, but worth another try: cut, stalled, reset, nothing received.
  bool transient = false;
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
  std::string ifRange;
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

  HttpResponse Get(const std::string &url);
  // Posts an application/x-www-form-urlencoded body.
  HttpResponse Post(const std::string &url, const std::string &formBody);
  HttpResponse Head(const std::string &url);
  // GET whose body goes to sink rather than into the response, with a
  // Range request when range.from > 0.
  HttpResponse Fetch(const std::string &url, const BodySink &sink,
                     const FetchRange &range = {},
                     const ProgressFn &progress = nullptr);

  // The session's cookies, one Netscape cookie-file line each.
  std::vector<std::string> Cookies();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif

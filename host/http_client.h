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
  long status = 0;
  std::string body;
  // Header lines of every response on the way (redirects included), in
  // order, without their line ends; blank separator lines left out.
  std::vector<std::string> headers;
  std::string effectiveUrl;
};

// Receives the bytes of a download as they come, with the response's HTTP
// status; false aborts it.
using BodySink =
    std::function<bool(long status, const char *data, size_t size)>;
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
  // GET whose body goes to sink rather than into the response; from
  // resumeFrom > 0 on, with a Range request.
  HttpResponse Fetch(const std::string &url, const BodySink &sink,
                     int64_t resumeFrom = 0,
                     const ProgressFn &progress = nullptr);

  // The session's cookies, one Netscape cookie-file line each.
  std::vector<std::string> Cookies();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif

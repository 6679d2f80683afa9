#include "net/http_client.h"

#include <curl/curl.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/number_text.h"
#include "core/stop_signal.h"
#include "net/response_headers.h"
#include "net/url_policy.h"

namespace {

// curl_global_init is not thread-safe; do it once, before any handle.
void GlobalInit() {
  // The language runs a static local's initializer once and makes other threads wait for it, so
  // simultaneous first calls are fine.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// The user pointer of all the callbacks. curl keeps its raw address, so it and the response it
// points to must stay in place until the transfer ends.
struct Transfer {
  CURL *curl;
  HttpResponse *response;
  const RangeSink *sink;
  const ProgressFn *progress;
  const BodyLimit *limit; // null: the sink's business
  // Runs on across redirects, since one Transfer covers the whole chain.
  int64_t headerBytes = 0;
};

// Stops the transfer where it is: a callback that returns this aborts it.
size_t Exceeded(Transfer &t, const std::string &error) {
  // The flag makes Conclude keep this message; curl itself only reports a failed write.
  t.response->limitExceeded = true;
  t.response->error = error;
  return 0;
}

// "the page is larger than --max-page-size (32 MiB)"; without an option, the size stands there
// bare.
std::string TooLarge(const BodyLimit &limit) {
  return limit.what + " is larger than " +
         (limit.option.empty() ? "" : limit.option + " (") +
         FormatByteSize(limit.bytes) + (limit.option.empty() ? "" : ")");
}

size_t OnBody(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t n = size * count;
  if (t->sink) {
    // An empty function takes the bytes and drops them.
    if (!*t->sink)
      return n;
    // Conclude sets the status only at the end, but a sink needs it now, for example to tell a 206
    // from a 200.
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->response->status);
    switch ((*t->sink)(*t->response, data, n)) {
    case BodyTake::kAll:
      return n;
    case BodyTake::kPause:
      // curl keeps these bytes and delivers them again after the transfer is resumed, so the sink
      // must not have used any of them.
      return CURL_WRITEFUNC_PAUSE;
    case BodyTake::kAbort:
      // Fewer bytes than delivered means a write error to curl; limitExceeded stays false, so
      // Conclude reports curl's own text.
      return 0;
    }
    return 0;
  }
  // Counted as decoded: a small compressed body may expand without end.
  std::string &body = t->response->body;
  // The body never outgrows max, so the subtraction below cannot wrap, while a sum might overflow.
  // With max 100 and 90 bytes held, 10 more fit and 11 stop the transfer.
  const auto max = static_cast<size_t>(t->limit->bytes);
  if (n > max - body.size())
    return Exceeded(*t, TooLarge(*t->limit));
  // Doubled growth would hold twice the limit at its last step.
  if (body.size() + n > body.capacity())
    body.reserve(std::min(max, std::max(body.size() + n, 2 * body.capacity())));
  // Room was made above: with max 100 and a full capacity of 60, 10 more bytes reserve 100, not
  // 120.
  body.append(data, n);
  return n;
}

// curl calls this once for each header line, status lines and the blank line after each block
// included.
size_t OnHeader(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t n = size * count;
  t->headerBytes += static_cast<int64_t>(n);
  if (t->headerBytes > kMaxHeaderBytes) {
    return Exceeded(*t, "the header block is larger than " +
                            FormatByteSize(kMaxHeaderBytes));
  }
  // data has no terminating zero, so the length must be given.
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  if (!line.empty())
    t->response->headers.push_back(line);
  return n;
}

// Failures that another try may not meet: the connection was cut, stalled
// or reset, or nothing came back.
bool IsTransientCode(CURLcode code) {
  // Whatever is not listed counts as lasting, a failed name lookup or a refused connection among
  // them.
  switch (code) {
  case CURLE_PARTIAL_FILE:
  case CURLE_RECV_ERROR:
  case CURLE_SEND_ERROR:
  case CURLE_OPERATION_TIMEDOUT:
  case CURLE_GOT_NOTHING:
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM:
    return true;
  default:
    return false;
  }
}

// curl gives a total of 0 while the size is unknown, which goes on as -1. A nonzero result ends
// the transfer with CURLE_ABORTED_BY_CALLBACK, which Conclude words as "stopped".
int OnProgress(void *user, curl_off_t total, curl_off_t now, curl_off_t,
               curl_off_t) {
  auto *t = static_cast<Transfer *>(user);
  if (t->progress && *t->progress) {
    (*t->progress)(now, total > 0 ? total : -1);
  }
  // Called at least once a second, also while nothing arrives.
  return StopRequested() ? 1 : 0;
}

// Sets c up to ask for range; the header list to free after the transfer.
curl_slist *AskRange(CURL *c, const FetchRange &range) {
  // Byte ranges count the body as stored, so no content coding.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
  // The whole file without a probe is a plain GET; ifRange is not sent then, as there is no range
  // to tie it to.
  if (range.from <= 0 && range.to < 0 && !range.probe)
    return nullptr;
  // from 100 to 199 gives "100-199"; a probe from the start gives "0-".
  std::string bytes = std::to_string(range.from) + "-";
  if (range.to >= 0)
    bytes += std::to_string(range.to);
  // curl copies string options, so bytes may go out of scope.
  curl_easy_setopt(c, CURLOPT_RANGE, bytes.c_str());
  // Header values from a server: no line breaks may go back out.
  if (range.ifRange.empty() ||
      range.ifRange.find_first_of("\r\n") != std::string::npos) {
    // The range is still asked for, only without the condition.
    return nullptr;
  }
  curl_slist *headers =
      curl_slist_append(nullptr, ("If-Range: " + range.ifRange).c_str());
  // curl does not copy this list. It must outlive the transfer, which is why the caller gets it to
  // free.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  return headers;
}

} // namespace

struct HttpClient::Impl {
  CURL *curl = nullptr;
  CURLSH *share = nullptr;
  curl_slist *connectTo = nullptr;
  HttpSettings settings;

  // A handle with the session's settings.
  void Configure(CURL *c) const;

  // limit: where the body goes into the response; timed: whether the
  // whole request is bounded by --max-time.
  HttpResponse Perform(const std::string &url, const RangeSink *sink,
                       const ProgressFn *progress, const BodyLimit *limit,
                       bool timed) {
    HttpResponse response;
    if (!IsWebUrl(url))
      return Refused(url);
    // t, the response and the error buffer are locals that curl points into; that holds because
    // curl_easy_perform returns only when the transfer is over.
    Transfer t{curl, &response, sink, progress, limit};
    char error[CURL_ERROR_SIZE] = "";
    Prepare(t, url, timed, error);
    const auto start = std::chrono::steady_clock::now();
    const CURLcode code = curl_easy_perform(curl);
    Conclude(t, code, timed, std::chrono::steady_clock::now() - start, error);
    // The handle lives on after this call, and curl would otherwise write later messages into a
    // dead stack buffer.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    return response;
  }

  static HttpResponse Refused(const std::string &url) {
    HttpResponse response;
    response.refused = true;
    response.error =
        "refused " + DescribeScheme(url) + " (only http and https are fetched)";
    return response;
  }

  // Points t.curl's callbacks at t for a request of url.
  void Prepare(Transfer &t, const std::string &url, bool timed, char *error) {
    CURL *c = t.curl;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Always on: the progress callback is where a stop signal ends it.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // Set either way, because the reused handle keeps its options: a Fetch after a Get would
    // inherit the Get's time limit. 0 means no limit.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timed ? MaxTimeMs() : 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  }

  // The verdict on t's transfer, which ended with code.
  void Conclude(Transfer &t, CURLcode code, bool timed,
                std::chrono::steady_clock::duration elapsed,
                const char *error) const {
    // The order of the branches matters. A limit hit in a callback reaches here as a plain write
    // error, so it is tested first, before the general branch could replace its message.
    HttpResponse &response = *t.response;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &response.status);
    char *effective = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective)
      response.effectiveUrl = effective;
    // An HTTP error such as 404 is still a completed transfer; callers must look at status.
    response.ok = code == CURLE_OK;
    if (response.limitExceeded) {
      // What stopped it is said already; what arrived is no whole page.
      response.ok = false;
      response.body.clear();
      // clear() alone would keep the capacity, which may be near the page limit.
      response.body.shrink_to_fit();
    } else if (code == CURLE_TOO_MANY_REDIRECTS) {
      response.limitExceeded = true;
      response.error =
          "more than " + std::to_string(kMaxRedirects) + " redirects";
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
      // Only a redirect can lead here: the address itself was checked.
      const std::string target =
          HeaderValue(LastResponseHeaders(response.headers), "Location");
      // The redirect that curl would not follow is in the last response's Location header.
      response.refused = true;
      response.error = "refused a redirect to " + DescribeScheme(target) +
                       " (only http and https are fetched)";
    } else if (code == CURLE_ABORTED_BY_CALLBACK && StopRequested()) {
      response.error = "stopped";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      response.error = TimeoutError(t.curl, timed, elapsed, error);
      response.transient = true;
    } else if (!response.ok) {
      // curl leaves the buffer empty when it has no detail to add; the code's general text serves
      // then.
      response.error = error[0] ? error : curl_easy_strerror(code);
      response.transient = IsTransientCode(code);
    }
  }

  long MaxTimeMs() const {
    // Rounded up, since 0.0001 s cut to 0 ms would mean no limit at all to curl.
    return static_cast<long>(std::ceil(settings.maxTimeSeconds * 1000));
  }

  // Which bound ended the transfer, in the options' words; libcurl's own
  // message for a connection that was never made.
  std::string TimeoutError(CURL *c, bool timed,
                           std::chrono::steady_clock::duration elapsed,
                           const char *curlError) const {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // libcurl times the request on a clock of its own and rounds up: its
    // --max-time may end a request that this clock saw take a millisecond
    // less.
    constexpr long kClockSlackMs = 20;
    if (timed && ms + kClockSlackMs >= MaxTimeMs()) {
      return "the request took longer than --max-time (" +
             FormatSeconds(settings.maxTimeSeconds) + ")";
    }
    long requestBytes = 0;
    curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &requestBytes);
    if (requestBytes > 0) {
      return "the transfer stalled: less than " +
             FormatByteSize(settings.speedLimit) + "/s for " +
             std::to_string(settings.speedTime) +
             " s (--speed-limit, --speed-time)";
    }
    return curlError[0] ? curlError : "timed out";
  }

  // Back to a plain GET for the next transfer.
  void ResetMethod() {
    // Undoes whatever Post, Head and AskRange set, as a handle keeps its options from one transfer
    // to the next.
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_RANGE, nullptr);
    // Also drops curl's pointer to Fetch's header list, so this must run before that list is
    // freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    // The empty string offers every content coding curl was built with; AskRange's null offers
    // none.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  }

  BodyLimit PageLimit() const {
    return {settings.maxPageBytes, "the page", "--max-page-size"};
  }
};

HttpClient::HttpClient(const HttpSettings &settings)
    : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->settings = settings;
  for (const std::string &entry : settings.connectTo) {
    // Appending returns the list's head, which is new for the first entry, so the result must be
    // stored each time.
    impl_->connectTo = curl_slist_append(impl_->connectTo, entry.c_str());
  }
  // One cookie store and name cache for every handle of the session; all
  // of them are used from one thread at a time.
  impl_->share = curl_share_init();
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  impl_->curl = curl_easy_init();
  impl_->Configure(impl_->curl);
}

// Needs share, connectTo and settings in place. The callbacks get their user pointers later, from
// Prepare, for each transfer.
void HttpClient::Impl::Configure(CURL *c) const {
  // Before the cookie engine: a handle joining a share drops its own jar.
  curl_easy_setopt(c, CURLOPT_SHARE, share);
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, ""); // cookie engine, in memory
  // With the next line, this makes a redirect to another scheme fail with
  // CURLE_UNSUPPORTED_PROTOCOL, which Conclude reports as refused.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_AUTOREFERER, 1L);
  // Keeps curl from using signals for its timeouts, which would be unsafe with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "plghost/1.0");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  // curl_easy_setopt is variadic and converts nothing: numeric options must be passed as long,
  // hence the L.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, settings.speedLimit);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, settings.speedTime);
  if (settings.verbose)
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  if (connectTo)
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo);
}

HttpClient::~HttpClient() {
  // Handles go first: a share still in use cannot be cleaned up, and the connectTo list is curl's
  // to read while the handle exists.
  curl_easy_cleanup(impl_->curl);
  curl_share_cleanup(impl_->share);
  curl_slist_free_all(impl_->connectTo);
}

HttpResponse HttpClient::Get(const std::string &url) {
  return Get(url, impl_->PageLimit());
}

HttpResponse HttpClient::Get(const std::string &url, const BodyLimit &limit) {
  impl_->ResetMethod();
  return impl_->Perform(url, nullptr, nullptr, &limit, true);
}

HttpResponse HttpClient::Post(const std::string &url,
                              const std::string &formBody) {
  impl_->ResetMethod();
  // The size comes before the body, because COPYPOSTFIELDS copies as many bytes as are set here;
  // otherwise it would stop at the first zero byte.
  curl_easy_setopt(impl_->curl, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(formBody.size()));
  // Also turns the request into a POST.
  curl_easy_setopt(impl_->curl, CURLOPT_COPYPOSTFIELDS, formBody.c_str());
  const BodyLimit limit = impl_->PageLimit();
  HttpResponse response = impl_->Perform(url, nullptr, nullptr, &limit, true);
  impl_->ResetMethod();
  return response;
}

HttpResponse HttpClient::Head(const std::string &url) {
  impl_->ResetMethod();
  curl_easy_setopt(impl_->curl, CURLOPT_NOBODY, 1L);
  const BodyLimit limit = impl_->PageLimit();
  HttpResponse response = impl_->Perform(url, nullptr, nullptr, &limit, true);
  impl_->ResetMethod();
  return response;
}

HttpResponse HttpClient::Fetch(const std::string &url, const BodySink &sink,
                               const FetchRange &range,
                               const ProgressFn &progress) {
  impl_->ResetMethod();
  curl_slist *headers = AskRange(impl_->curl, range);
  // Holding sink by reference is enough, as Perform does not return before the last delivery.
  const RangeSink taking = [&sink](const HttpResponse &soFar, const char *data,
                                   size_t size) {
    return sink(soFar, data, size) ? BodyTake::kAll : BodyTake::kAbort;
  };
  HttpResponse response =
      impl_->Perform(url, sink ? &taking : nullptr,
                     progress ? &progress : nullptr, nullptr, false);
  // Before the list is freed, so that the handle never points at freed headers.
  impl_->ResetMethod();
  curl_slist_free_all(headers);
  return response;
}

std::vector<std::string> HttpClient::Cookies() {
  std::vector<std::string> lines;
  curl_slist *list = nullptr;
  // Reads the shared store, so cookies set during a RangeFetch are here too. The list is the
  // caller's to free, and null when there are no cookies.
  curl_easy_getinfo(impl_->curl, CURLINFO_COOKIELIST, &list);
  for (curl_slist *l = list; l; l = l->next)
    lines.emplace_back(l->data);
  curl_slist_free_all(list);
  return lines;
}

// Lives on the heap so that the addresses curl holds (transfer, error, and the response and sink
// that transfer points to) stay fixed for the whole transfer.
struct RangeFetch::State {
  explicit State(HttpClient::Impl &impl) : client(impl) {}
  HttpClient::Impl &client;
  // Null means the address was refused.
  CURL *curl = nullptr;
  curl_slist *headers = nullptr;
  RangeSink sink;
  HttpResponse response;
  Transfer transfer{nullptr, &response, nullptr, nullptr, nullptr};
  char error[CURL_ERROR_SIZE] = "";
  std::chrono::steady_clock::time_point start;
};

RangeFetch::RangeFetch(HttpClient &client, const std::string &url,
                       const FetchRange &range, RangeSink sink)
    : state_(std::make_unique<State>(*client.impl_)) {
  State &s = *state_;
  s.sink = std::move(sink);
  s.start = std::chrono::steady_clock::now();
  if (!IsWebUrl(url)) {
    // Assigned in place, so soFar and Finish return the refusal from the same object.
    s.response = HttpClient::Impl::Refused(url);
    return;
  }
  s.curl = curl_easy_init();
  s.client.Configure(s.curl);
  s.headers = AskRange(s.curl, range);
  s.transfer.curl = s.curl;
  s.transfer.sink = &s.sink;
  s.client.Prepare(s.transfer, url, false, s.error);
  // Lets the multi loop find this object from a finished CURL* through CURLINFO_PRIVATE; copying
  // is deleted, so the pointer stays right.
  curl_easy_setopt(s.curl, CURLOPT_PRIVATE, this);
}

// The handle must be out of its multi handle by now. It is closed before the header list it refers
// to is freed.
RangeFetch::~RangeFetch() {
  if (state_->curl)
    curl_easy_cleanup(state_->curl);
  curl_slist_free_all(state_->headers);
}

void *RangeFetch::curlHandle() const { return state_->curl; }

const HttpResponse &RangeFetch::soFar() const { return state_->response; }

// curl may deliver the held bytes from inside this call, so the sink can run before it returns.
void RangeFetch::Resume() { curl_easy_pause(state_->curl, CURLPAUSE_CONT); }

// A refused fetch has no handle, and its curlCode is ignored.
HttpResponse RangeFetch::Finish(int curlCode) {
  State &s = *state_;
  if (s.curl) {
    s.client.Conclude(s.transfer, static_cast<CURLcode>(curlCode), false,
                      std::chrono::steady_clock::now() - s.start, s.error);
  }
  return s.response;
}

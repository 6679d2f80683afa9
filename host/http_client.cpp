#include "http_client.h"

#include <curl/curl.h>

#include "file_names.h"
#include "stop_signal.h"
#include "url_policy.h"

namespace {

// curl_global_init is not thread-safe; do it once, before any handle.
void GlobalInit() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

struct Transfer {
  CURL *curl;
  HttpResponse *response;
  const BodySink *sink;
  const ProgressFn *progress;
};

size_t OnBody(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t n = size * count;
  if (t->sink && *t->sink) {
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->response->status);
    return (*t->sink)(*t->response, data, n) ? n : 0;
  }
  t->response->body.append(data, n);
  return n;
}

size_t OnHeader(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t n = size * count;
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

int OnProgress(void *user, curl_off_t total, curl_off_t now, curl_off_t,
               curl_off_t) {
  auto *t = static_cast<Transfer *>(user);
  if (t->progress && *t->progress) {
    (*t->progress)(now, total > 0 ? total : -1);
  }
  // Called at least once a second, also while nothing arrives.
  return StopRequested() ? 1 : 0;
}

} // namespace

struct HttpClient::Impl {
  CURL *curl = nullptr;
  curl_slist *connectTo = nullptr;
  HttpSettings settings;

  HttpResponse Perform(const std::string &url, const BodySink *sink,
                       const ProgressFn *progress) {
    HttpResponse response;
    if (!IsWebUrl(url)) {
      response.refused = true;
      response.error = "refused " + DescribeScheme(url) +
                       " (only http and https are fetched)";
      return response;
    }
    Transfer t{curl, &response, sink, progress};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char *effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective)
      response.effectiveUrl = effective;
    response.ok = code == CURLE_OK;
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
      // Only a redirect can lead here: the address itself was checked.
      const std::string target =
          HeaderValue(LastResponseHeaders(response.headers), "Location");
      response.refused = true;
      response.error = "refused a redirect to " + DescribeScheme(target) +
                       " (only http and https are fetched)";
    } else if (code == CURLE_ABORTED_BY_CALLBACK && StopRequested()) {
      response.error = "stopped";
    } else if (!response.ok) {
      response.error = error[0] ? error : curl_easy_strerror(code);
      response.transient = IsTransientCode(code);
    }
    return response;
  }

  // Back to a plain GET for the next transfer.
  void ResetMethod() {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_RANGE, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  }
};

HttpClient::HttpClient(const HttpSettings &settings)
    : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->settings = settings;
  CURL *c = impl_->curl = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, ""); // cookie engine, in memory
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 20L);
  curl_easy_setopt(c, CURLOPT_AUTOREFERER, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "plghost/1.0");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  if (settings.maxTimeSeconds > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT, settings.maxTimeSeconds);
  }
  if (settings.verbose)
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  for (const std::string &entry : settings.connectTo) {
    impl_->connectTo = curl_slist_append(impl_->connectTo, entry.c_str());
  }
  if (impl_->connectTo)
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, impl_->connectTo);
}

HttpClient::~HttpClient() {
  curl_easy_cleanup(impl_->curl);
  curl_slist_free_all(impl_->connectTo);
}

HttpResponse HttpClient::Get(const std::string &url) {
  impl_->ResetMethod();
  return impl_->Perform(url, nullptr, nullptr);
}

HttpResponse HttpClient::Post(const std::string &url,
                              const std::string &formBody) {
  impl_->ResetMethod();
  curl_easy_setopt(impl_->curl, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(formBody.size()));
  curl_easy_setopt(impl_->curl, CURLOPT_COPYPOSTFIELDS, formBody.c_str());
  HttpResponse response = impl_->Perform(url, nullptr, nullptr);
  impl_->ResetMethod();
  return response;
}

HttpResponse HttpClient::Head(const std::string &url) {
  impl_->ResetMethod();
  curl_easy_setopt(impl_->curl, CURLOPT_NOBODY, 1L);
  HttpResponse response = impl_->Perform(url, nullptr, nullptr);
  impl_->ResetMethod();
  return response;
}

HttpResponse HttpClient::Fetch(const std::string &url, const BodySink &sink,
                               const FetchRange &range,
                               const ProgressFn &progress) {
  impl_->ResetMethod();
  // Byte ranges count the body as stored, so no content coding.
  curl_easy_setopt(impl_->curl, CURLOPT_ACCEPT_ENCODING, nullptr);
  const std::string bytes = std::to_string(range.from) + "-";
  curl_slist *headers = nullptr;
  if (range.from > 0) {
    curl_easy_setopt(impl_->curl, CURLOPT_RANGE, bytes.c_str());
    // Header values from a server: no line breaks may go back out.
    if (!range.ifRange.empty() &&
        range.ifRange.find_first_of("\r\n") == std::string::npos) {
      headers =
          curl_slist_append(headers, ("If-Range: " + range.ifRange).c_str());
      curl_easy_setopt(impl_->curl, CURLOPT_HTTPHEADER, headers);
    }
  }
  HttpResponse response =
      impl_->Perform(url, &sink, progress ? &progress : nullptr);
  impl_->ResetMethod();
  curl_slist_free_all(headers);
  return response;
}

std::vector<std::string> HttpClient::Cookies() {
  std::vector<std::string> lines;
  curl_slist *list = nullptr;
  curl_easy_getinfo(impl_->curl, CURLINFO_COOKIELIST, &list);
  for (curl_slist *l = list; l; l = l->next)
    lines.emplace_back(l->data);
  curl_slist_free_all(list);
  return lines;
}

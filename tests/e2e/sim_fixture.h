// plgsim seen from a plain HTTP client: a visitor with its own session
// cookie, the readers of the links its pages carry, each service's way from
// a page to a direct link, and the fixture that starts plgsim on the
// test's own files.
#ifndef PLG_TESTS_E2E_SIM_FIXTURE_H
#define PLG_TESTS_E2E_SIM_FIXTURE_H

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim_process.h"
#include "temp_dir.h"

namespace sim_e2e {

// Three characters fit both services' code fields.
inline const std::string kCode = "k7m";

inline const std::string kHello = "Hello from the simulator's tests.\n";

// Pseudo-random bytes of every value: more than one read chunk of the
// server, so that slices cross chunk edges.
inline std::string Blob(size_t size = 200000) {
  std::string bytes(size, '\0');
  std::uint32_t x = 12345;
  for (char &c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Windows-1251 bytes of Tessivo's markers.
inline const std::string kTessivoLinkMarker =
    "\xD1\xF1\xFB\xEB\xEA\xE0 \xE4\xEB\xFF \xF1\xEA\xE0\xF7\xE8\xE2\xE0\xED"
    "\xE8\xFF";
inline const std::string kTessivoRussianNotFound =
    "\xED\xE5 \xED\xE0\xE9\xE4\xE5\xED !!!</p>";
inline const std::string kKalvoraLinkMarker = "downloadhtml\").innerHTML";

// The host and the path of an absolute http:// link.
inline std::pair<std::string, std::string> SplitLink(const std::string &link) {
  const std::string rest = link.substr(link.find("//") + 2);
  const size_t slash = rest.find('/');
  return {rest.substr(0, slash), rest.substr(slash)};
}

// One visitor with its own session cookie; every request names its host.
class Visitor {
public:
  explicit Visitor(int port) : client_("127.0.0.1", port) {}

  httplib::Result Get(const std::string &host, const std::string &path,
                      httplib::Headers extra = {}) {
    return Remember(client_.Get(path, Headers(host, std::move(extra))));
  }
  httplib::Result Head(const std::string &host, const std::string &path) {
    return Remember(client_.Head(path, Headers(host, {})));
  }
  httplib::Result Post(const std::string &host, const std::string &path,
                       const std::string &body) {
    return Remember(client_.Post(path, Headers(host, {}), body,
                                 "application/x-www-form-urlencoded"));
  }
  // GET of an absolute http:// link.
  httplib::Result Fetch(const std::string &link, httplib::Headers extra = {}) {
    const auto [host, path] = SplitLink(link);
    return Get(host, path, std::move(extra));
  }

  // What came of a GET, even one whose body was cut short.
  struct Partial {
    int status = 0;
    std::string contentLength, contentRange, body;
    bool complete = false;
  };
  Partial FetchPartly(const std::string &link, httplib::Headers extra = {}) {
    const auto [host, path] = SplitLink(link);
    Partial got;
    const auto result = client_.Get(
        path, Headers(host, std::move(extra)),
        [&](const httplib::Response &reply) {
          got.status = reply.status;
          got.contentLength = reply.get_header_value("Content-Length");
          got.contentRange = reply.get_header_value("Content-Range");
          return true;
        },
        [&](const char *data, size_t size) {
          got.body.append(data, size);
          return true;
        });
    got.complete = static_cast<bool>(result);
    return got;
  }

  std::string sid;
  std::string setCookie; // of the latest response; empty when it had none

private:
  httplib::Headers Headers(const std::string &host, httplib::Headers extra) {
    extra.emplace("Host", host);
    if (!sid.empty())
      extra.emplace("Cookie", "sid=" + sid);
    return extra;
  }
  httplib::Result Remember(httplib::Result result) {
    setCookie = result ? result->get_header_value("Set-Cookie") : "";
    if (setCookie.starts_with("sid="))
      sid = setCookie.substr(4, setCookie.find(';') - 4);
    return result;
  }

  httplib::Client client_;
};

// The body of a reply; empty when no reply came.
inline std::string Body(const httplib::Result &result) {
  return result ? result->body : std::string();
}

// The text after the first from, up to the next to; empty when either is
// missing.
inline std::string Between(const std::string &text, const std::string &from,
                           const std::string &to) {
  const size_t start = text.find(from);
  if (start == std::string::npos)
    return {};
  const size_t end = text.find(to, start + from.size());
  if (end == std::string::npos)
    return {};
  return text.substr(start + from.size(), end - start - from.size());
}

// The link as the resolvers take it: the first "http:" after the marker, up
// to the next double quote.
inline std::string LinkAfter(const std::string &page,
                             const std::string &marker) {
  const size_t at = page.find(marker);
  if (at == std::string::npos)
    return {};
  return Between(page.substr(at), "http:", "\"").empty()
             ? std::string()
             : "http:" + Between(page.substr(at), "http:", "\"");
}

// Durmelle's link: the value of the last href before "File size:".
inline std::string LastHrefBeforeSize(const std::string &page) {
  const size_t anchor = page.find("File size:");
  if (anchor == std::string::npos)
    return {};
  const size_t href = page.rfind("href=\"", anchor);
  if (href == std::string::npos)
    return {};
  return Between(page.substr(href), "href=\"", "\"");
}

// How one service's page link turns into a direct link.
struct Flow {
  const char *name;
  std::string pageHost;
  std::string pagePrefix;
  std::string codeField; // empty: no captcha
  std::string downloadHost;
  std::string cookieDomain;

  std::string PagePath(const std::string &id) const { return pagePrefix + id; }

  std::string PostBody(const std::string &id, const std::string &code) const {
    if (codeField == "confirmed_number")
      return "confirmed_number=" + code + "&fid=" + id;
    return "op=download2&id=" + id + "&imagestring=" + code;
  }

  std::string LinkOf(const std::string &page) const {
    if (codeField.empty())
      return LastHrefBeforeSize(page);
    return LinkAfter(page, codeField == "confirmed_number"
                               ? kTessivoLinkMarker
                               : kKalvoraLinkMarker);
  }

  // The page that carries the direct link: the answer to the code, or the
  // first page where there is no captcha.
  std::string Solve(Visitor &visitor, const std::string &id,
                    const std::string &code) const {
    const std::string page = Body(visitor.Get(pageHost, PagePath(id)));
    if (codeField.empty())
      return page;
    return Body(visitor.Post(pageHost, PagePath(id), PostBody(id, code)));
  }
};

inline const Flow kTessivo{"Tessivo",          "tessivo.ru",    "/download/",
                           "confirmed_number", "dl.tessivo.ru", ".tessivo.ru"};
inline const Flow kTessivoCom{
    "Tessivo on its .com host", "www.tessivo.com", "/download/",
    "confirmed_number",         "dl.tessivo.com",  ".tessivo.com"};
inline const Flow kKalvora{"Kalvora",     "www.kalvora.com", "/file/",
                           "imagestring", "dl.kalvora.com",  ".kalvora.com"};
inline const Flow kDurmelle{"Durmelle", "durmelle.com",    "/file/",
                            "",         "dl.durmelle.com", ".durmelle.com"};
inline const Flow *const kFlows[] = {&kTessivo, &kTessivoCom, &kKalvora,
                                     &kDurmelle};

class Sim : public testing::Test {
protected:
  void SetUp() override {
    WriteFile(dir_ / "hello.txt", kHello);
    WriteFile(dir_ / "blob.bin", Blob());
    WriteFile(dir_ / ".secret", "hidden");
    WriteFile(dir_ / "bad name", "badly named");
    std::filesystem::create_directory(dir_ / "folder");
    Start({});
  }

  // plgsim over the test's files, with more arguments; one that ran before
  // is ended first.
  void Start(const std::vector<std::string> &more) {
    std::vector<std::string> args = {
        "--port", "0", "--files", dir_.path(), "--captcha-code", kCode};
    args.insert(args.end(), more.begin(), more.end());
    sim_.reset();
    sim_ = std::make_unique<SimProcess>(PLGSIM_PATH, args);
  }

  Visitor NewVisitor() const { return Visitor(sim_->port()); }

  TempDir dir_;
  std::unique_ptr<SimProcess> sim_;
};

} // namespace sim_e2e

#endif

// plgsim from the outside, through a plain HTTP client: the markers and
// shapes of its pages, the status of each reserved id, captcha images,
// sessions, downloads with byte ranges and at a limited rate, and the
// faults that a client of several connections meets.
#include <gtest/gtest.h>
#include <httplib.h>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <utility>

#include "sim_process.h"
#include "temp_dir.h"

namespace {

// Three characters fit both services' code fields.
const std::string kCode = "k7m";

const std::string kHello = "Hello from the simulator's tests.\n";

// Pseudo-random bytes of every value: more than one read chunk of the
// server, so that slices cross chunk edges.
std::string Blob(size_t size = 200000) {
  // Starts as zeros so that the loop can fill it in place through references. The seed is fixed,
  // so each call gives the same bytes: a test may write Blob() to disk and call it again later to
  // compare, and a shorter blob is a prefix of a longer one.
  std::string bytes(size, '\0');
  std::uint32_t x = 12345;
  for (char &c : bytes) {
    // Unsigned arithmetic wraps at 2^32, which is the generator's modulus. The first step turns
    // 12345 into 87628868.
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after a short period.
    // The first value, 87628868, gives byte 5.
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Windows-1251 bytes of Tessivo's markers.
const std::string kTessivoLinkMarker =
    "\xD1\xF1\xFB\xEB\xEA\xE0 \xE4\xEB\xFF \xF1\xEA\xE0\xF7\xE8\xE2\xE0\xED"
    "\xE8\xFF";
const std::string kTessivoRussianNotFound =
    "\xED\xE5 \xED\xE0\xE9\xE4\xE5\xED !!!</p>";
const std::string kKalvoraLinkMarker = "downloadhtml\").innerHTML";

// The host and the path of an absolute http:// link.
std::pair<std::string, std::string> SplitLink(const std::string &link) {
  const std::string rest = link.substr(link.find("//") + 2);
  const size_t slash = rest.find('/');
  return {rest.substr(0, slash), rest.substr(slash)};
}

// One visitor with its own session cookie; every request names its host.
class Visitor {
public:
  // Connections go to the loopback address whatever service is meant; the Host header that Headers
  // adds tells the server which one. The services' names are therefore never looked up.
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
  // Collects status, headers and body in callbacks, because httplib's Result holds no response
  // once the transfer fails. The reply does not pass through Remember, so sid and setCookie keep
  // what an earlier request left there. A status of 0 means that no answer came.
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
    // httplib reports an error when the connection ends before Content-Length bytes have come, so
    // this is true just for a body received in full.
    got.complete = static_cast<bool>(result);
    return got;
  }

  std::string sid;
  std::string setCookie; // of the latest response; empty when it had none

private:
  // Takes the caller's headers by value and adds to that copy. httplib supplies a Host of its own
  // when a request has none, so the one added here replaces the loopback address.
  httplib::Headers Headers(const std::string &host, httplib::Headers extra) {
    extra.emplace("Host", host);
    // An empty sid sends no Cookie header at all, which is how a first visit and the "no cookie"
    // download case are made.
    if (!sid.empty())
      extra.emplace("Cookie", "sid=" + sid);
    return extra;
  }
  // Every Get, Head and Post passes through here, so the session carries over from one request to
  // the next. A reply without a cookie clears setCookie but leaves sid as it was: that difference
  // lets a test see that the server kept the session.
  httplib::Result Remember(httplib::Result result) {
    setCookie = result ? result->get_header_value("Set-Cookie") : "";
    // For "sid=" with 32 digits and then "; Domain=...", the semicolon is at 36 and 36 - 4 gives
    // the 32 digits. With no semicolon the count is huge and substr takes the rest of the text.
    if (setCookie.starts_with("sid="))
      sid = setCookie.substr(4, setCookie.find(';') - 4);
    return result;
  }

  httplib::Client client_;
};

// The body of a reply; empty when no reply came.
std::string Body(const httplib::Result &result) {
  return result ? result->body : std::string();
}

// The text after the first from, up to the next to; empty when either is
// missing.
std::string Between(const std::string &text, const std::string &from,
                    const std::string &to) {
  const size_t start = text.find(from);
  if (start == std::string::npos)
    return {};
  // The search starts behind the first delimiter, so that a quote inside it does not count as the
  // closing one. In href="a" with the delimiters href=" and ", start is 0 and end is 7, which
  // leaves one character from position 6.
  const size_t end = text.find(to, start + from.size());
  if (end == std::string::npos)
    return {};
  return text.substr(start + from.size(), end - start - from.size());
}

// The link as the resolvers take it: the first "http:" after the marker, up
// to the next double quote.
std::string LinkAfter(const std::string &page, const std::string &marker) {
  const size_t at = page.find(marker);
  if (at == std::string::npos)
    return {};
  // The empty case is tested apart so that a page without a link gives an empty string and not a
  // bare "http:". Between drops its first delimiter, so the scheme is put back in front of what it
  // returns.
  return Between(page.substr(at), "http:", "\"").empty()
             ? std::string()
             : "http:" + Between(page.substr(at), "http:", "\"");
}

// Durmelle's link: the value of the last href before "File size:".
std::string LastHrefBeforeSize(const std::string &page) {
  const size_t anchor = page.find("File size:");
  if (anchor == std::string::npos)
    return {};
  // Searches backwards from the size, since a page has other links both above and below the
  // download link. The closest href before the size is the one that counts.
  const size_t href = page.rfind("href=\"", anchor);
  if (href == std::string::npos)
    return {};
  return Between(page.substr(href), "href=\"", "\"");
}

// Each search begins where the last match ended, so a marker that occurs twice has to occur again
// in its turn: the closing "</form>" of Kalvora's captcha form is not satisfied by that of the
// search form above it.
void ExpectInOrder(const std::string &text,
                   const std::vector<std::string> &markers) {
  size_t from = 0;
  for (const std::string &marker : markers) {
    const size_t at = text.find(marker, from);
    EXPECT_NE(at, std::string::npos) << "missing in order: " << marker;
    // Without a position for this marker there is no place to look for the next ones from, so the
    // rest would give misleading failures.
    if (at == std::string::npos)
      return;
    from = at + marker.size();
  }
}

// How one service's page link turns into a direct link.
struct Flow {
  const char *name;
  std::string pageHost;
  std::string pagePrefix;
  // Besides telling whether there is a captcha, this chooses the shape of PostBody and the marker
  // used by LinkOf. Both compare it with "confirmed_number" and take any other value as Kalvora's
  // form, so a further service with a captcha needs a branch in both.
  std::string codeField; // empty: no captcha
  std::string downloadHost;
  // The Domain expected in the session cookie. Its parent domain covers the page host and the
  // download host, which is why a captcha solved on one opens the other.
  std::string cookieDomain;

  std::string PagePath(const std::string &id) const { return pagePrefix + id; }

  // The values go in without percent-encoding, so ids and codes must hold no characters that are
  // special in a form body. For kTessivo, "hello.txt" and "k7m" give
  // "confirmed_number=k7m&fid=hello.txt".
  std::string PostBody(const std::string &id, const std::string &code) const {
    if (codeField == "confirmed_number")
      return "confirmed_number=" + code + "&fid=" + id;
    return "op=download2&id=" + id + "&imagestring=" + code;
  }

  // Empty when the page carries no link; tests use that as the sign that a code was not accepted.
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
    // The GET has to come before the POST: it opens the session, and the visitor then sends that
    // session's cookie with the code. The visitor stays allowed to download afterwards, so the
    // link must be fetched through the same one. Where there is no captcha, the code is ignored.
    const std::string page = Body(visitor.Get(pageHost, PagePath(id)));
    if (codeField.empty())
      return page;
    return Body(visitor.Post(pageHost, PagePath(id), PostBody(id, code)));
  }
};

const Flow kTessivo{"Tessivo",          "tessivo.ru",    "/download/",
                    "confirmed_number", "dl.tessivo.ru", ".tessivo.ru"};
// The same form and marker as kTessivo under another domain: the link and the cookie have to stay
// in the domain that the page was asked from.
const Flow kTessivoCom{
    "Tessivo on its .com host", "www.tessivo.com", "/download/",
    "confirmed_number",         "dl.tessivo.com",  ".tessivo.com"};
const Flow kKalvora{"Kalvora",     "www.kalvora.com", "/file/",
                    "imagestring", "dl.kalvora.com",  ".kalvora.com"};
const Flow kDurmelle{"Durmelle", "durmelle.com",    "/file/",
                     "",         "dl.durmelle.com", ".durmelle.com"};
// Tests that hold for each service loop over this list, so a new Flow is covered by them once it
// is added here.
const Flow *const kFlows[] = {&kTessivo, &kTessivoCom, &kKalvora, &kDurmelle};

// Each test gets its own directory and its own server process, so sessions, counted GETs and
// changed files do not leak from one test to another. Tests that need more options call Start
// again over the same directory.
class Sim : public testing::Test {
protected:
  void SetUp() override {
    WriteFile(dir_ / "hello.txt", kHello);
    WriteFile(dir_ / "blob.bin", Blob());
    // This file, the one with a space in its name and the folder exist on disk, yet asking for
    // them must look just like asking for an id that does not exist.
    WriteFile(dir_ / ".secret", "hidden");
    WriteFile(dir_ / "bad name", "badly named");
    std::filesystem::create_directory(dir_ / "folder");
    Start({});
  }

  // plgsim over the test's files, with more arguments; one that ran before
  // is ended first.
  void Start(const std::vector<std::string> &more) {
    // Port 0 leaves the choice of a free port to the system, so test processes can run side by
    // side. The fixed captcha code lets a test solve a captcha without reading the image.
    std::vector<std::string> args = {
        "--port", "0", "--files", dir_.path(), "--captcha-code", kCode};
    args.insert(args.end(), more.begin(), more.end());
    // Needed before the next line: make_unique runs before the assignment, so without this the new
    // process would start while the old one was still running.
    sim_.reset();
    sim_ = std::make_unique<SimProcess>(PLGSIM_PATH, args);
  }

  // Takes the port of the process that runs now. After another Start, the visitors made before it
  // belong to a server that has ended, so tests make new ones.
  Visitor NewVisitor() const { return Visitor(sim_->port()); }

  // Declared before sim_ so that it is destroyed after it: the server ends first, and the
  // directory it serves goes away afterwards.
  TempDir dir_;
  std::unique_ptr<SimProcess> sim_;
};

TEST_F(Sim, PagesCarryTheirMarkersInOrder) {
  const struct {
    const char *what;
    std::string host, path;
    std::vector<std::string> markers;
  } cases[] = {
      {"Tessivo",
       "tessivo.ru",
       "/download/hello.txt",
       {"<form method=\"post\" action=\"/download/hello.txt\">",
        "<input type=\"hidden\" name=\"fid\" value=\"hello.txt\">",
        "<img src=\"/random/images/", ".gif\"",
        "<input type=\"text\" name=\"confirmed_number\" value=\"\"",
        "<input type=\"submit\"", "</form>"}},
      {"Tessivo on its .org host",
       "tessivo.org",
       "/download/hello.txt",
       {"<form method=\"post\" action=\"/download/hello.txt\">",
        "<img src=\"/random/images/", "name=\"confirmed_number\"", "</form>"}},
      {"Kalvora",
       "www.kalvora.com",
       "/file/hello.txt",
       {"<form action=\"/search\"><input name=\"q\"></form>",
        "<img src=\"/capgen.php?",
        "<form method=\"post\" action=\"http://www.kalvora.com/file/"
        "hello.txt\">",
        "<input type=\"hidden\" name=\"op\" value=\"download2\">",
        "<input type=\"hidden\" name=\"id\" value=\"hello.txt\">",
        "<input type=\"text\" name=\"imagestring\" value=\"\">",
        "<input type=\"submit\"", "</form>"}},
      {"Durmelle",
       "www.durmelle.com",
       "/file/hello.txt",
       {"href=\"",
        "<a href=\"http://dl.durmelle.com/get/hello.txt/hello.txt\">"
        "Download hello.txt</a>",
        "File size: ", "href=\""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A visitor without a session for each case, so that what one page set up cannot change the
    // next.
    Visitor visitor = NewVisitor();
    const auto page = visitor.Get(c.host, c.path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    ExpectInOrder(page->body, c.markers);
  }
}

TEST_F(Sim, TessivoSpeaksWindows1251) {
  Visitor visitor = NewVisitor();
  const auto page = visitor.Get("tessivo.ru", "/download/hello.txt");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Type"),
            "text/html; charset=windows-1251");
  // "Скачивание файла", the page's heading.
  EXPECT_NE(page->body.find("\xD1\xEA\xE0\xF7\xE8\xE2\xE0\xED\xE8\xE5 "
                            "\xF4\xE0\xE9\xEB\xE0"),
            std::string::npos);
  // Nothing of it is left in UTF-8 ("Ск").
  EXPECT_EQ(page->body.find("\xD0\xA1\xD0\xBA"), std::string::npos);
}

TEST_F(Sim, TheFirstPageOpensASessionForTheWholeDomain) {
  for (const Flow *flow : kFlows) {
    SCOPED_TRACE(flow->name);
    Visitor visitor = NewVisitor();
    ASSERT_TRUE(visitor.Get(flow->pageHost, flow->PagePath("hello.txt")));
    // regex_match has to match the whole header, so any further attribute fails the test. The dots
    // of the domain are escaped first, ".tessivo.ru" becoming "\.tessivo\.ru", since a bare dot
    // would match any character.
    EXPECT_TRUE(std::regex_match(
        visitor.setCookie,
        std::regex(
            "sid=[0-9a-f]{32}; Domain=" +
            std::regex_replace(flow->cookieDomain, std::regex("\\."), "\\.") +
            "; Path=/")))
        << visitor.setCookie;
    // The second visit sends the cookie back. A server that knew the session has no reason to set
    // one again, so a new Set-Cookie means that it opened another.
    ASSERT_TRUE(visitor.Get(flow->pageHost, flow->PagePath("hello.txt")));
    EXPECT_EQ(visitor.setCookie, "") << "the session was not kept";
  }
}

TEST_F(Sim, KalvorasBareHostRedirectsToWww) {
  const struct {
    std::string target, location;
  } cases[] = {
      {"/file/hello.txt", "http://www.kalvora.com/file/hello.txt"},
      {"/file/notfound", "http://www.kalvora.com/file/notfound"},
      {"/capgen.php?abc", "http://www.kalvora.com/capgen.php?abc"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target);
    Visitor visitor = NewVisitor();
    // httplib does not follow redirects unless told to, so the 301 itself is seen. The id plays no
    // part in it: "notfound" is redirected like a real file, and a query is kept.
    const auto reply = visitor.Get("kalvora.com", c.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 301);
    EXPECT_EQ(reply->get_header_value("Location"), c.location);
  }
}

TEST_F(Sim, ReservedAndUnknownIdsShowTheirStatus) {
  // Tessivo and Kalvora answer these ids with status 200, so just the text tells the outcome;
  // Durmelle uses 404 for what it does not find. The id "gone" takes two steps: its first page
  // shows a captcha like that of a real file, and the right code then brings the not-found text.
  const struct {
    std::string host, path, postBody; // a body makes it a POST
    int status;
    std::string marker;
  } cases[] = {
      {"tessivo.ru", "/download/notfound", "", 200, "File not found!"},
      {"tessivo.ru", "/download/notfound-ru", "", 200, kTessivoRussianNotFound},
      {"tessivo.ru", "/download/no-such-file", "", 200, "File not found!"},
      {"tessivo.ru", "/download/.secret", "", 200, "File not found!"},
      {"tessivo.ru", "/download/bad name", "", 200, "File not found!"},
      {"tessivo.ru", "/download/folder", "", 200, "File not found!"},
      {"tessivo.ru", "/download/gone", "", 200, "/random/images/"},
      {"tessivo.ru", "/download/gone", "confirmed_number=k7m&fid=gone", 200,
       "file not found!"},
      {"www.kalvora.com", "/file/notfound", "", 200, "404 Not Found"},
      {"www.kalvora.com", "/file/removed", "", 200, "file was removed"},
      {"www.kalvora.com", "/file/expired", "", 200,
       "has expired due to inactivity"},
      {"www.kalvora.com", "/file/unavailable", "", 200,
       "link you have clicked is not available."},
      {"www.kalvora.com", "/file/busy", "", 200,
       "All download slots assigned to your country are in use. Please try "
       "again later."},
      {"www.kalvora.com", "/file/no-such-file", "", 200, "404 Not Found"},
      {"www.kalvora.com", "/file/gone", "", 200, "/capgen.php?"},
      {"www.kalvora.com", "/file/gone", "op=download2&id=gone&imagestring=k7m",
       200, "404 Not Found"},
      {"durmelle.com", "/file/notfound", "", 404, "404 Not Found"},
      {"durmelle.com", "/file/invalid", "", 200, "Invalid file ID"},
      {"durmelle.com", "/file/deleted", "", 200, "File is deleted"},
      {"durmelle.com", "/file/no-such-file", "", 404, "404 Not Found"},
      {"durmelle.com", "/file/.secret", "", 404, "404 Not Found"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.host + c.path + (c.postBody.empty() ? "" : " (POST)"));
    Visitor visitor = NewVisitor();
    // The GET opens the session whose cookie goes along with the POST.
    if (!c.postBody.empty()) {
      ASSERT_TRUE(visitor.Get(c.host, c.path));
    }
    const auto reply = c.postBody.empty()
                           ? visitor.Get(c.host, c.path)
                           : visitor.Post(c.host, c.path, c.postBody);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_NE(reply->body.find(c.marker), std::string::npos) << reply->body;
  }
}

// A resolver tests a page for every outcome's marker, so a page must carry
// none of another outcome's.
TEST_F(Sim, PagesCarryNoMarkerOfAnotherOutcome) {
  // The first marker lacks its initial letter so that it catches both "File not found!" and "file
  // not found!", the two spellings this service uses.
  const std::vector<std::string> tessivoMarkers = {
      "ile not found!", kTessivoRussianNotFound, "HTag3", kTessivoLinkMarker};
  const std::vector<std::string> kalvoraMarkers = {
      "404 Not Found",
      "file was removed",
      "has expired due to inactivity",
      "link you have clicked is not available.",
      "All download slots",
      kKalvoraLinkMarker};
  const std::vector<std::string> durmelleMarkers = {
      "404 Not Found", "Invalid file ID", "File is deleted"};
  const struct {
    const char *what;
    std::function<std::string(Visitor &)> page;
    // A reference to one of the lists above, which must therefore outlive the cases. The marker in
    // own is compared with the list's entries as a whole, so it has to be spelled exactly as
    // there; an empty one means that the page must carry none of them.
    const std::vector<std::string> &markers;
    std::string own; // the one marker the page must carry; may be empty
  } cases[] = {
      {"Tessivo's captcha page",
       [](Visitor &v) {
         return Body(v.Get("tessivo.ru", "/download/hello.txt"));
       },
       tessivoMarkers, ""},
      {"Tessivo's answer to a wrong code",
       [](Visitor &v) {
         v.Get("tessivo.ru", "/download/hello.txt");
         return Body(v.Post("tessivo.ru", "/download/hello.txt",
                            "confirmed_number=0000&fid=hello.txt"));
       },
       tessivoMarkers, "HTag3"},
      {"Tessivo's link page",
       [](Visitor &v) { return kTessivo.Solve(v, "hello.txt", kCode); },
       tessivoMarkers, kTessivoLinkMarker},
      {"Kalvora's captcha page",
       [](Visitor &v) {
         return Body(v.Get("www.kalvora.com", "/file/hello.txt"));
       },
       kalvoraMarkers, ""},
      {"Kalvora's answer to a wrong code",
       [](Visitor &v) { return kKalvora.Solve(v, "hello.txt", "zzz"); },
       kalvoraMarkers, ""},
      {"Kalvora's link page",
       [](Visitor &v) { return kKalvora.Solve(v, "hello.txt", kCode); },
       kalvoraMarkers, kKalvoraLinkMarker},
      {"Durmelle's file page",
       [](Visitor &v) { return kDurmelle.Solve(v, "hello.txt", ""); },
       durmelleMarkers, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Visitor visitor = NewVisitor();
    const std::string page = c.page(visitor);
    // A missing reply gives an empty page, which would pass each "not found" check below.
    ASSERT_FALSE(page.empty());
    for (const std::string &marker : c.markers) {
      if (marker == c.own)
        EXPECT_NE(page.find(marker), std::string::npos) << marker;
      else
        EXPECT_EQ(page.find(marker), std::string::npos) << marker;
    }
  }
}

TEST_F(Sim, CaptchaImagesAreGifsOfAPersonsSize) {
  const struct {
    const char *what;
    std::string host, page, from, to;
  } cases[] = {
      {"Tessivo", "tessivo.ru", "/download/hello.txt", "src=\"/random/images/",
       "\""},
      {"Tessivo, the gone id", "tessivo.net", "/download/gone",
       "src=\"/random/images/", "\""},
      {"Kalvora", "www.kalvora.com", "/file/hello.txt", "src=\"/capgen.php?",
       "\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Visitor visitor = NewVisitor();
    const auto page = visitor.Get(c.host, c.page);
    ASSERT_TRUE(page);
    const std::string ref = Between(page->body, c.from, c.to);
    ASSERT_FALSE(ref.empty());
    // Drops the five characters of src=" from the delimiter, which leaves the start of the path;
    // the token that Between found completes it. So src="/random/images/ and "7.gif" give
    // "/random/images/7.gif".
    const std::string path = c.from.substr(5) + ref;
    const auto image = visitor.Get(c.host, path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/gif");
    const std::string &gif = image->body;
    // Ten bytes hold the signature and the two sizes read below, so gif[9] is the last byte
    // touched.
    ASSERT_GE(gif.size(), 10u);
    EXPECT_EQ(gif.substr(0, 4), "GIF8");
    // GIF stores its numbers with the low byte first: the width at byte 6, the height at byte 8.
    // The bytes 0x78 0x00 give 120. The casts keep bytes from 0x80 up from turning negative.
    const auto word = [&](size_t at) {
      return static_cast<unsigned char>(gif[at]) |
             static_cast<unsigned char>(gif[at + 1]) << 8;
    };
    EXPECT_GE(word(6), 120);
    EXPECT_LE(word(6), 160);
    EXPECT_EQ(word(8), 50);

    // Another token, even one off by a digit, names no image.
    std::string other = path;
    // Picks the token's last character: the path's last one for Kalvora, the one before ".gif"
    // otherwise, which is five from the end. Flipping its lowest bit turns '6' into '7', so the
    // path keeps its form and length and differs just in the token.
    other[other.size() - (c.host == "www.kalvora.com" ? 1 : 5)] ^= 1;
    const auto missing = visitor.Get(c.host, other);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
  }
}

TEST_F(Sim, TheRightCodeGivesALinkToTheFilesBytes) {
  const struct {
    std::string id, content;
  } files[] = {{"hello.txt", kHello}, {"blob.bin", Blob()}};
  for (const Flow *flow : kFlows) {
    for (const auto &file : files) {
      SCOPED_TRACE(std::string(flow->name) + ", " + file.id);
      Visitor visitor = NewVisitor();
      const std::string link =
          flow->LinkOf(flow->Solve(visitor, file.id, kCode));
      EXPECT_EQ(link, "http://" + flow->downloadHost + "/get/" + file.id + "/" +
                          file.id);
      // Fetched by the visitor that solved the captcha, because its cookie is what gives the right
      // to download.
      const auto download = visitor.Fetch(link);
      ASSERT_TRUE(download);
      EXPECT_EQ(download->status, 200);
      // Compared inside EXPECT_TRUE so that a failure prints a short message and not 200000 bytes
      // of each side.
      EXPECT_TRUE(download->body == file.content) << "the bytes differ";
      EXPECT_EQ(download->get_header_value("Content-Length"),
                std::to_string(file.content.size()));
      EXPECT_EQ(download->get_header_value("Accept-Ranges"), "bytes");
      EXPECT_EQ(download->get_header_value("Content-Disposition"),
                "attachment; filename=\"" + file.id + "\"");
    }
  }
}

TEST_F(Sim, KalvoraTakesItsCodeInEitherCase) {
  Visitor visitor = NewVisitor();
  // The server was started with "k7m", so this code matches just when case is ignored.
  EXPECT_EQ(kKalvora.LinkOf(kKalvora.Solve(visitor, "hello.txt", "K7M")),
            "http://dl.kalvora.com/get/hello.txt/hello.txt");
}

TEST_F(Sim, AWrongCodeShowsAFreshCaptchaAndTheSessionGoesOn) {
  const struct {
    const Flow &flow;
    std::string wrongMarker, imageMarker;
  } cases[] = {
      {kTessivo, "<div class=\"HTag3\">", "/random/images/"},
      {kKalvora, "Wrong captcha", "/capgen.php?"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flow.name);
    Visitor visitor = NewVisitor();
    const auto first =
        visitor.Get(c.flow.pageHost, c.flow.PagePath("hello.txt"));
    ASSERT_TRUE(first);
    // Up to the closing quote, so this is the image's token; comparing it with the next page's
    // shows whether the captcha was replaced.
    const std::string firstImage = Between(first->body, c.imageMarker, "\"");
    const auto wrong =
        visitor.Post(c.flow.pageHost, c.flow.PagePath("hello.txt"),
                     c.flow.PostBody("hello.txt", "k7n"));
    ASSERT_TRUE(wrong);
    EXPECT_NE(wrong->body.find(c.wrongMarker), std::string::npos);
    // An empty link shows that the answer to a wrong code gives nothing away. The code posted,
    // "k7n", differs from the right one in its last letter.
    EXPECT_EQ(c.flow.LinkOf(wrong->body), "");
    const std::string secondImage = Between(wrong->body, c.imageMarker, "\"");
    EXPECT_FALSE(secondImage.empty());
    EXPECT_NE(secondImage, firstImage);

    // Posted without another GET: the session from the first page has to survive the wrong
    // attempt. The fresh captcha takes the same code, since the server was started with a fixed
    // one.
    const auto right =
        visitor.Post(c.flow.pageHost, c.flow.PagePath("hello.txt"),
                     c.flow.PostBody("hello.txt", kCode));
    ASSERT_TRUE(right);
    EXPECT_NE(c.flow.LinkOf(right->body), "");
  }
}

TEST_F(Sim, RangesServeTheirSlice) {
  const std::string blob = Blob();
  const std::string size = std::to_string(blob.size());
  // Both ends of a range count, so 65530-65545 is 16 bytes, on both sides of byte 65536. A suffix
  // counts from the end: -10 starts at 200000 - 10 = 199990, and one longer than the file means
  // all of it, still as 206. An end past the file is cut to its last byte, but a start at or past
  // 200000, or an empty suffix, is refused. Two ranges at once get the whole file with 200 and no
  // Content-Range.
  const struct {
    std::string range;
    int status;
    std::string contentRange;
    size_t first, length; // of the body within the file
  } cases[] = {
      {"bytes=0-", 206, "bytes 0-199999/" + size, 0, 200000},
      {"bytes=70000-", 206, "bytes 70000-199999/" + size, 70000, 130000},
      {"bytes=65530-65545", 206, "bytes 65530-65545/" + size, 65530, 16},
      {"bytes=199999-199999", 206, "bytes 199999-199999/" + size, 199999, 1},
      {"bytes=-10", 206, "bytes 199990-199999/" + size, 199990, 10},
      {"bytes=-300000", 206, "bytes 0-199999/" + size, 0, 200000},
      {"bytes=199990-500000", 206, "bytes 199990-199999/" + size, 199990, 10},
      {"bytes=200000-", 416, "bytes */" + size, 0, 0},
      {"bytes=900000-900010", 416, "bytes */" + size, 0, 0},
      {"bytes=-0", 416, "bytes */" + size, 0, 0},
      {"bytes=0-9, 20-29", 200, "", 0, 200000},
  };
  Visitor visitor = NewVisitor();
  const std::string link =
      kDurmelle.LinkOf(kDurmelle.Solve(visitor, "blob.bin", ""));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.range);
    const auto reply = visitor.Fetch(link, {{"Range", c.range}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->get_header_value("Content-Range"), c.contentRange);
    // A refusal carries no part of the file, so its length and bytes are left out of the check.
    if (c.status != 416) {
      EXPECT_EQ(reply->get_header_value("Content-Length"),
                std::to_string(c.length));
      EXPECT_TRUE(reply->body == blob.substr(c.first, c.length))
          << "the slice differs";
    }
  }
}

TEST_F(Sim, HeadTellsTheLengthWithoutTheBytes) {
  Visitor visitor = NewVisitor();
  const std::string link =
      kDurmelle.LinkOf(kDurmelle.Solve(visitor, "blob.bin", ""));
  const auto rest = link.substr(7);
  const auto reply =
      visitor.Head(rest.substr(0, rest.find('/')), rest.substr(rest.find('/')));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Length"), "200000");
  EXPECT_EQ(reply->body, "");
}

TEST_F(Sim, OnlyTheSessionThatSolvedTheCaptchaMayDownload) {
  Visitor solver = NewVisitor();
  const std::string link =
      kTessivo.LinkOf(kTessivo.Solve(solver, "blob.bin", kCode));
  ASSERT_EQ(link, "http://dl.tessivo.ru/get/blob.bin/blob.bin");

  // The visitors below come close to having the right: each has a real session but lacks one
  // thing. The assertions make sure that those meant to have solved a captcha did, or the refusals
  // would prove nothing about them.
  Visitor idle = NewVisitor(); // has a session, solved nothing
  ASSERT_TRUE(idle.Get("tessivo.ru", "/download/blob.bin"));
  Visitor kalvora = NewVisitor(); // solved the same file elsewhere
  ASSERT_NE(kKalvora.LinkOf(kKalvora.Solve(kalvora, "blob.bin", kCode)), "");
  Visitor wrongFile = NewVisitor(); // solved another file
  ASSERT_NE(kTessivo.LinkOf(kTessivo.Solve(wrongFile, "hello.txt", kCode)), "");

  const struct {
    const char *who;
    std::string sid;
    int status;
  } cases[] = {
      {"no cookie", "", 403},
      {"an unknown session", std::string(32, 'a'), 403},
      {"a session that solved nothing", idle.sid, 403},
      {"a session of another service", kalvora.sid, 403},
      {"a session that solved another file", wrongFile.sid, 403},
      {"the solver", solver.sid, 200},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.who);
    Visitor visitor = NewVisitor();
    // The cookie is put in by hand on a new visitor, so it is all that differs between the cases.
    // The solver's 200 shows that the link works and that the 403s come from the session.
    visitor.sid = c.sid;
    const auto reply = visitor.Fetch(link);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
  }
}

TEST_F(Sim, AnUnknownHostIsNotServed) {
  Visitor visitor = NewVisitor();
  const auto reply = visitor.Get("example.org", "/download/hello.txt");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
}

TEST_F(Sim, HostNamesMayCarryAPortAndCapitals) {
  Visitor visitor = NewVisitor();
  // The port and the case of the name must not hide the service, and the link in the page comes
  // out in lower case without the port.
  const auto reply = visitor.Get("Durmelle.COM:8080", "/file/hello.txt");
  ASSERT_TRUE(reply);
  EXPECT_EQ(LastHrefBeforeSize(reply->body),
            "http://dl.durmelle.com/get/hello.txt/hello.txt");
}

TEST_F(Sim, EndsCleanlyOnSigterm) { EXPECT_EQ(sim_->Stop(), 0); }

// What a client sends to plgsim as its HTTP proxy: the whole link as the
// request's target, and the link's host in the Host header.
TEST_F(Sim, RequestsInProxyFormAreServedAsDirectOnes) {
  const std::string blob = Blob();
  Visitor visitor = NewVisitor();
  // The scheme and host in the target have to be taken off before the path is matched with an id.
  // This line tests that for a page, and the request for a slice below tests it for a download
  // with a session and a range.
  const auto page =
      visitor.Get("durmelle.com", "http://durmelle.com/file/blob.bin");
  ASSERT_TRUE(page);
  const std::string link = LastHrefBeforeSize(page->body);
  ASSERT_EQ(link, "http://dl.durmelle.com/get/blob.bin/blob.bin");
  const auto slice =
      visitor.Get("dl.durmelle.com", link, {{"Range", "bytes=70000-70099"}});
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->status, 206);
  EXPECT_TRUE(slice->body == blob.substr(70000, 100)) << "the slice differs";
  // A redirect made from the request's target names the path once.
  const auto moved =
      visitor.Get("kalvora.com", "http://kalvora.com/capgen.php?abc");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 301);
  EXPECT_EQ(moved->get_header_value("Location"),
            "http://www.kalvora.com/capgen.php?abc");
}

// Paced in pieces of a hundredth of the rate, none of which divides the
// file's size, so that pieces end all over it. Only the bytes are checked
// here; the speed is the download benchmark's.
TEST_F(Sim, RateLimitedDownloadsKeepTheirBytes) {
  const std::string blob = Blob();
  // With 777777 a piece is about 7777 bytes, so 25 of them make 194425 and the last one is short.
  for (const char *rate : {"2M", "500k", "777777"}) {
    SCOPED_TRACE(rate);
    // Ends the server of the previous rate, and its port and sessions with it, which is why the
    // visitor and the link are made anew in each turn.
    Start({"--rate-limit", rate});
    Visitor visitor = NewVisitor();
    const std::string link =
        kDurmelle.LinkOf(kDurmelle.Solve(visitor, "blob.bin", ""));
    const auto whole = visitor.Fetch(link);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_TRUE(whole->body == blob) << "the bytes differ";
    // The range starts at an odd offset, so the pieces of this answer end at other places in the
    // file than those of the whole one.
    const auto tail = visitor.Fetch(link, {{"Range", "bytes=70001-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_TRUE(tail->body == blob.substr(70001)) << "the slice differs";
  }
}

// Each file's GETs in turn, all with the same Range: only the second one
// misbehaves.
TEST_F(Sim, FaultsOfEachFilesSecondGet) {
  const std::string blob = Blob();
  // For the cut answer the headers still promise 130000 bytes while half of them, 65000, arrive.
  // The answer that ignores the range sends the whole file, so it is complete, though it is not
  // what was asked for.
  const struct {
    std::string fault;
    int status;                 // of the second GET
    std::string contentRange;   // of the second GET
    size_t first, length, sent; // its body within the file; bytes that come
  } cases[] = {
      {"ignore-range-second", 200, "", 0, 200000, 200000},
      {"cut-second", 206, "bytes 70000-199999/200000", 70000, 130000, 65000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    // A new process for each fault starts its count of GETs from nothing, so the loop's numbers
    // agree with the server's.
    Start({"--fault", c.fault});
    Visitor visitor = NewVisitor();
    const std::string link =
        kDurmelle.LinkOf(kDurmelle.Solve(visitor, "blob.bin", ""));
    for (int get = 1; get <= 3; ++get) {
      SCOPED_TRACE("GET " + std::to_string(get));
      const bool second = get == 2;
      // Fetch would lose the part that did arrive when an answer is cut, so the GETs go through
      // FetchPartly.
      const auto reply = visitor.FetchPartly(link, {{"Range", "bytes=70000-"}});
      EXPECT_EQ(reply.status, second ? c.status : 206);
      EXPECT_EQ(reply.contentRange,
                second ? c.contentRange : "bytes 70000-199999/200000");
      EXPECT_EQ(reply.contentLength,
                std::to_string(second ? c.length : 130000));
      const size_t first = second ? c.first : 70000;
      const size_t sent = second ? c.sent : 130000;
      EXPECT_EQ(reply.body.size(), sent);
      EXPECT_TRUE(reply.body == blob.substr(first, reply.body.size()))
          << "the bytes differ";
      // True when as many bytes came as Content-Length announced: for the second GET of cut-second
      // that compares 65000 with 130000 and expects an incomplete answer.
      EXPECT_EQ(reply.complete, sent == (second ? c.length : 130000));
    }
  }
}

// A GET that its client holds open: constructed once the answer's head has
// come, it reads no more of the body; destroyed, it goes away.
class HeldGet {
public:
  // Runs the GET on a thread of its own, because httplib's call does not return while the body is
  // held back. letGo_ is made from release_, which works because release_ is declared, and so
  // constructed, before it.
  HeldGet(int port, const std::string &sid, const std::string &link,
          const std::string &range)
      : letGo_(release_.get_future().share()) {
    std::promise<int> answered;
    std::future<int> status = answered.get_future();
    // Strings and port are captured by value, since the thread goes on after the constructor's
    // arguments are gone. A promise can just be moved, and setting it changes it, hence the move
    // and the mutable lambda.
    thread_ = std::thread([this, port, sid, link, range,
                           answered = std::move(answered)]() mutable {
      const auto [host, path] = SplitLink(link);
      httplib::Client client("127.0.0.1", port);
      // A promise may be set once. This records whether the response handler did so; if no answer
      // came, the 0 set after the call keeps the constructor from waiting forever.
      bool told = false;
      client.Get(
          path, {{"Host", host}, {"Cookie", "sid=" + sid}, {"Range", range}},
          [&](const httplib::Response &reply) {
            answered.set_value(reply.status);
            told = true;
            return true;
          },
          [&](const char *, size_t) {
            // Blocks on the first piece of the body until the destructor lets go. Returning false
            // then makes httplib give up the transfer and close the connection.
            letGo_.wait();
            return false;
          });
      if (!told)
        answered.set_value(0);
    });
    // Waits for the answer's head, so that when the constructor is done the server has already
    // admitted or refused this GET. The order in which a test creates these objects is thus the
    // order in which the server meets them.
    status_ = status.get();
  }
  ~HeldGet() {
    // Must come before the join: the thread waits for this, and joining first would never end.
    release_.set_value();
    thread_.join();
  }
  // The thread uses this object through its pointer, so the object must stay where it is. Deleting
  // the copies also leaves it without moves.
  HeldGet(const HeldGet &) = delete;
  HeldGet &operator=(const HeldGet &) = delete;

  int status() const { return status_; }

private:
  std::promise<void> release_;
  std::shared_future<void> letGo_;
  std::thread thread_;
  int status_ = 0;
};

TEST_F(Sim, TwoConnectionsAnswerTwoGetsOfAFileAtATime) {
  // Sparse, and more than socket buffers take in at the fault's pace: the
  // server is still sending the held answers when the test ends.
  WriteFile(dir_ / "big.bin", "");
  // Grows the empty file to 64 MiB, or 67108864 bytes, which read as zeros. The second held range
  // starts in the middle, at 33554432.
  std::filesystem::resize_file(dir_ / "big.bin", 64u << 20);
  Start({"--fault", "two-connections"});
  Visitor visitor = NewVisitor();
  const std::string link =
      kDurmelle.LinkOf(kDurmelle.Solve(visitor, "big.bin", ""));
  const std::string other =
      kDurmelle.LinkOf(kDurmelle.Solve(visitor, "hello.txt", ""));
  ASSERT_EQ(link, "http://dl.durmelle.com/get/big.bin/big.bin");

  // Held by pointer so that it can be let go in the middle of the test, while the second one keeps
  // its place until the end.
  auto first =
      std::make_unique<HeldGet>(sim_->port(), visitor.sid, link, "bytes=0-");
  HeldGet second(sim_->port(), visitor.sid, link, "bytes=33554432-");
  ASSERT_EQ(first->status(), 206);
  ASSERT_EQ(second.status(), 206);
  const auto refused = visitor.Fetch(link, {{"Range", "bytes=0-99"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_FALSE(refused->has_header("Retry-After"));
  EXPECT_NE(refused->body, "");
  // The two places belong to one file: another one is served while both are taken.
  const auto otherFile = visitor.Fetch(other);
  ASSERT_TRUE(otherFile);
  EXPECT_EQ(otherFile->status, 200);
  EXPECT_EQ(otherFile->body, kHello);

  // A client that goes away gives its place back once the server notices.
  first.reset();
  auto again = visitor.Fetch(link, {{"Range", "bytes=0-99"}});
  // The server learns of the closed connection with some delay, so 503 is retried up to 200 times
  // with 50 ms between, about ten seconds in all. Any other status, or no reply at all, ends the
  // loop and is judged below.
  for (int i = 0; i < 200 && again && again->status == 503; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    again = visitor.Fetch(link, {{"Range", "bytes=0-99"}});
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 206);
  EXPECT_EQ(again->body, std::string(100, '\0'));
  // Answers sent whole give their places back: one after another, with
  // one place free, each is served.
  for (int i = 0; i < 3; ++i) {
    const auto next = visitor.Fetch(link, {{"Range", "bytes=100-199"}});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 206);
  }
}

// A GET whose client reads the first piece of the body, then nothing more
// until Finish: the server is still sending it meanwhile.
class PausedGet {
public:
  // Works like HeldGet, except that it waits for the first piece of the body and not just for the
  // head, and that the rest is read after the pause. The constructor returns once sending is under
  // way.
  PausedGet(int port, const std::string &sid, const std::string &link,
            const std::string &range)
      : goOn_(resume_.get_future().share()) {
    std::promise<void> started;
    std::future<void> reading = started.get_future();
    thread_ = std::thread([this, port, sid, link, range,
                           started = std::move(started)]() mutable {
      const auto [host, path] = SplitLink(link);
      httplib::Client client("127.0.0.1", port);
      bool told = false;
      const auto result = client.Get(
          path, {{"Host", host}, {"Cookie", "sid=" + sid}, {"Range", range}},
          [&](const httplib::Response &reply) {
            got_.status = reply.status;
            got_.contentRange = reply.get_header_value("Content-Range");
            return true;
          },
          [&](const char *data, size_t size) {
            // The thread writes got_ without a lock. That is sound because Finish reads it after
            // the join.
            got_.body.append(data, size);
            // Just the first piece signals and waits; later ones are appended without a pause. The
            // flag also tells, after the call, whether the constructor still has to be woken
            // because no body came.
            if (!told) {
              told = true;
              started.set_value();
              goOn_.wait();
            }
            return true;
          });
      got_.complete = static_cast<bool>(result);
      if (!told)
        started.set_value();
    });
    reading.wait();
  }
  ~PausedGet() {
    // A failed assertion can leave a test before it calls Finish, and destroying a thread that was
    // not joined would end the whole program. After a Finish the thread is no longer joinable, and
    // nothing is done.
    if (thread_.joinable())
      Finish();
  }
  PausedGet(const PausedGet &) = delete;
  PausedGet &operator=(const PausedGet &) = delete;

  // Reads the rest: what came of the GET.
  Visitor::Partial Finish() {
    // May be called once, as a second set_value on the same promise throws. The join after it
    // makes the result complete before it is copied out.
    resume_.set_value();
    thread_.join();
    return got_;
  }

private:
  std::promise<void> resume_;
  std::shared_future<void> goOn_;
  std::thread thread_;
  Visitor::Partial got_;
};

// More than socket buffers hold, so that an answer whose client reads
// nothing is still being sent when the file changes.
std::string LargeBlob() { return Blob(32u << 20); }

// An HTTP date in seconds since the epoch; -1 when it is none.
long long HttpTime(const std::string &text) {
  // Zeroed because strptime fills in just the fields it parses.
  std::tm parts{};
  const char *end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  // strptime returns where it stopped, so anything left after "GMT" makes the text no date. timegm
  // reads the fields as UTC, where mktime would apply the machine's time zone: "Thu, 01 Jan 1970
  // 01:00:00 GMT" gives 3600.
  return end != nullptr && *end == '\0' ? timegm(&parts) : -1;
}

// The file's other version under the faults that change it.
std::string Changed(std::string bytes) {
  // XOR with a value other than zero changes each byte, so the two versions have the same length
  // and agree at no position. One byte is enough to tell which version an answer came from; 0x00,
  // for example, becomes 0x5A.
  for (char &c : bytes)
    c = static_cast<char>(c ^ 0x5A);
  return bytes;
}

TEST_F(Sim, TheFileChangesWhenItsFirstGetEnds) {
  const std::string old = LargeBlob();
  const std::string changed = Changed(old);
  // Written once for the three cases, each of which expects the old bytes again from a new
  // process. The change therefore has to live in the server and not in the file on disk.
  WriteFile(dir_ / "big.bin", old);
  // With an ETag, a Range tied to the old version is answered with the whole new file, 200. In the
  // dated case the old date does not stop the server from sending a range of the new file, 206. In
  // the bare case there is nothing to send as If-Range, so the range is served too.
  const struct {
    std::string fault;
    bool etag, date;  // validators sent
    int staleIfRange; // status of a Range whose If-Range names the old one
  } cases[] = {
      {"change-midway", true, true, 200},
      {"change-midway-dated", false, true, 206},
      {"change-midway-bare", false, false, 206},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    Start({"--fault", c.fault});
    Visitor visitor = NewVisitor();
    const std::string link =
        kDurmelle.LinkOf(kDurmelle.Solve(visitor, "big.bin", ""));
    const auto [host, path] = SplitLink(link);
    // A HEAD reads the old validators without using up the first GET, on which the fault depends.
    const auto before = visitor.Head(host, path);
    ASSERT_TRUE(before);
    const std::string oldEtag = before->get_header_value("ETag");
    const std::string oldDate = before->get_header_value("Last-Modified");
    EXPECT_EQ(oldEtag.empty(), !c.etag);
    EXPECT_EQ(oldDate.empty(), !c.date);

    // The first GET is cut halfway; a second one, begun meanwhile, runs.
    PausedGet first(sim_->port(), visitor.sid, link, "bytes=0-");
    PausedGet running(sim_->port(), visitor.sid, link, "bytes=0-");
    const Visitor::Partial cut = first.Finish();
    EXPECT_EQ(cut.status, 206);
    EXPECT_FALSE(cut.complete);
    // Half of 33554432 bytes, so 16777216 arrive.
    EXPECT_EQ(cut.body.size(), old.size() / 2);
    EXPECT_TRUE(cut.body == old.substr(0, cut.body.size()));

    // What begins now is the changed file, with its own validators.
    httplib::Headers stale = {{"Range", "bytes=1000-"}};
    if (c.date)
      stale.emplace("If-Range", c.etag ? oldEtag : oldDate);
    const auto now = visitor.FetchPartly(link, stale);
    EXPECT_EQ(now.status, c.staleIfRange);
    EXPECT_TRUE(now.complete);
    // A whole answer is compared from the start of the changed file, a partial one from offset
    // 1000.
    const size_t from = c.staleIfRange == 200 ? 0 : 1000;
    EXPECT_TRUE(now.body == changed.substr(from)) << "not the changed bytes";
    const auto after = visitor.Head(host, path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->get_header_value("ETag").empty(), !c.etag);
    EXPECT_EQ(after->get_header_value("Last-Modified").empty(), !c.date);
    if (c.date) {
      // The new version is dated exactly one hour, 3600 seconds, after the old one.
      EXPECT_EQ(HttpTime(after->get_header_value("Last-Modified")),
                HttpTime(oldDate) + 3600);
    }
    if (c.etag) {
      EXPECT_NE(after->get_header_value("ETag"), oldEtag);
      // The new version's own validator gets its range.
      const auto range = visitor.FetchPartly(
          link, {{"Range", "bytes=1000-1999"},
                 {"If-Range", after->get_header_value("ETag")}});
      EXPECT_EQ(range.status, 206);
      EXPECT_TRUE(range.body == changed.substr(1000, 1000));
    }

    // The answer of the old file still under way ends short, its bytes
    // all of the old file.
    const Visitor::Partial ended = running.Finish();
    EXPECT_EQ(ended.status, 206);
    EXPECT_FALSE(ended.complete);
    EXPECT_LT(ended.body.size(), old.size());
    EXPECT_TRUE(ended.body == old.substr(0, ended.body.size()));
  }
}

TEST_F(Sim, CutOftenCutsEveryGetAtTheSameRepeatablePlaces) {
  const std::string blob = LargeBlob();
  WriteFile(dir_ / "big.bin", blob);
  // One list of received lengths for each of two server processes. Equal lists show that the
  // places of the cuts depend on the order of the GETs and not on chance or time.
  std::vector<size_t> runs[2];
  for (auto &sizes : runs) {
    Start({"--fault", "cut-often"});
    Visitor visitor = NewVisitor();
    const std::string link =
        kDurmelle.LinkOf(kDurmelle.Solve(visitor, "big.bin", ""));
    for (int get = 0; get < 4; ++get) {
      SCOPED_TRACE("GET " + std::to_string(get));
      const auto reply = visitor.FetchPartly(link, {{"Range", "bytes=4096-"}});
      EXPECT_EQ(reply.status, 206);
      EXPECT_FALSE(reply.complete);
      // A cut falls between 262144 and 3145728 bytes. The range leaves almost 32 MiB, far more
      // than that, so each of these GETs must end short.
      EXPECT_GE(reply.body.size(), 256u << 10);
      EXPECT_LE(reply.body.size(), 3u << 20);
      EXPECT_TRUE(reply.body == blob.substr(4096, reply.body.size()));
      sizes.push_back(reply.body.size());
    }
    // A rest shorter than any cut comes whole.
    const auto tail = visitor.FetchPartly(
        link, {{"Range", "bytes=" + std::to_string(blob.size() - 1000) + "-"}});
    EXPECT_TRUE(tail.complete);
    EXPECT_TRUE(tail.body == blob.substr(blob.size() - 1000));
  }
  EXPECT_EQ(runs[0], runs[1]);
  // Not one fixed place.
  EXPECT_NE(std::set<size_t>(runs[0].begin(), runs[0].end()).size(), 1u);
}

// Without --files: generated files, one large, the same bytes every time.
TEST(SimDemoFiles, AreServedWithoutAFilesDirectory) {
  SimProcess sim(PLGSIM_PATH, {"--port", "0"});
  // The sizes in the page are in units of 1024 with one decimal: 300 * 1024 = 307200 bytes reads
  // "300.0 KB". Just the text file has a known beginning; the empty start of the others also
  // leaves out the download of the whole file.
  const struct {
    std::string id, sizeText, start;
    size_t size;
  } cases[] = {
      {"readme.txt", "4.0 KB", "Line 01 of the plgsim demo text.", 4096},
      {"sample.bin", "300.0 KB", "", 300 * 1024},
      {"video.bin", "48.0 MB", "", 48u * 1024 * 1024},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    Visitor visitor(sim.port());
    const auto page = visitor.Get("durmelle.com", "/file/" + c.id);
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("File size: " + c.sizeText), std::string::npos);
    const std::string link = LastHrefBeforeSize(page->body);
    const auto rest = link.substr(7);
    const auto head = visitor.Head(rest.substr(0, rest.find('/')),
                                   rest.substr(rest.find('/')));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(c.size));

    // A slice near the end, across a read chunk's edge, is the same bytes
    // as that part of the whole file, and as in another slice over it.
    const size_t first = c.size > 70000 ? c.size - 70000 : 0;
    const auto tail = visitor.Fetch(
        link, {{"Range", "bytes=" + std::to_string(first) + "-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->body.size(), c.size - first);
    const auto inner =
        visitor.Fetch(link, {{"Range", "bytes=" + std::to_string(first + 100) +
                                           "-" + std::to_string(first + 199)}});
    ASSERT_TRUE(inner);
    // The inner slice begins 100 bytes into the tail, so the same file bytes are generated from
    // two different starting points and must agree.
    EXPECT_TRUE(inner->body == tail->body.substr(100, 100));
    if (!c.start.empty()) {
      const auto whole = visitor.Fetch(link);
      ASSERT_TRUE(whole);
      EXPECT_TRUE(whole->body.starts_with(c.start))
          << whole->body.substr(0, 80);
      EXPECT_TRUE(whole->body.substr(first) == tail->body);
    }
  }
}

// The gzip bomb is a valid gzip body of about 2 MiB that expands to 2 GiB
// (of zeros: the client's decompressor checks the trailer's CRC).
TEST(SimFaults, TheGzipBombExpandsToTwoGiBOfZeros) {
  SimProcess sim(PLGSIM_PATH, {"--port", "0", "--fault", "gzip-bomb"});
  // A plain client with a receiver, since a Visitor would gather the 2 GiB body in memory.
  httplib::Client client("127.0.0.1", sim.port());
  std::uint64_t expanded = 0;
  bool zeros = true;
  const auto reply =
      client.Get("/file/readme.txt",
                 {{"Host", "durmelle.com"}, {"Accept-Encoding", "gzip"}},
                 [&](const char *data, size_t size) {
                   // The receiver gets the pieces already decompressed. They are checked and
                   // counted, then dropped, and once a byte other than zero is seen the scan is
                   // skipped while the counting goes on.
                   zeros = zeros && std::all_of(data, data + size, [](char c) {
                             return c == '\0';
                           });
                   expanded += size;
                   return true;
                 });
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->get_header_value("Content-Encoding"), "gzip");
  // Content-Length counts the compressed bytes, while expanded counts what came out of them.
  const std::uint64_t sent =
      std::stoull(reply->get_header_value("Content-Length"));
  EXPECT_LT(sent, 3u << 20);
  // The 64-bit type is needed for the shift: in a 32-bit int, 2 << 30 would overflow.
  EXPECT_EQ(expanded, std::uint64_t{2} << 30);
}

TEST(SimFaults, PagesWithoutEndAndCaptchasPastAnyCaptchasSize) {
  const struct {
    std::string fault, host, path;
    // Where both bounds are equal, the body has to be at least that long and the client stops
    // right there: 16777216 bytes of the page, 5242880 of the image. The last case has to end by
    // itself within 100 bytes.
    size_t atLeast, atMost; // bytes received, the client stopping at atMost
    std::string start;
  } cases[] = {
      {"endless-page", "kalvora.com", "/file/readme.txt", 16u << 20, 16u << 20,
       "<p>"},
      {"huge-captcha", "tessivo.ru", "/random/images/x.gif", 5u << 20, 5u << 20,
       "GIF89a\x01\x00\x01\x00"},
      // 65535x32767 pixels declared in a few bytes.
      {"huge-pixels", "www.kalvora.com", "/capgen.php", 1, 100,
       "GIF89a\xff\xff\xff\x7f"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    SimProcess sim(PLGSIM_PATH, {"--port", "0", "--fault", c.fault});
    httplib::Client client("127.0.0.1", sim.port());
    std::string received;
    // The result is not looked at: stopping the transfer from the receiver makes httplib report an
    // error, which is the expected end of the two long bodies.
    client.Get(c.path, {{"Host", c.host}}, [&](const char *data, size_t size) {
      // Takes just what is missing up to the limit, so the total stays within it even when a piece
      // is larger. The subtraction cannot wrap, because at the limit the receiver returns false
      // and is not called again.
      received.append(data, std::min(size, c.atMost - received.size()));
      return received.size() < c.atMost;
    });
    EXPECT_GE(received.size(), c.atLeast);
    EXPECT_LE(received.size(), c.atMost);
    EXPECT_TRUE(received.starts_with(c.start)) << received.substr(0, 16);
  }
}

TEST(SimCommandLine, AMissingFilesDirectoryIsRefused) {
  // Built outside the macro, because the preprocessor would split a braced list at its commas into
  // several macro arguments.
  const std::vector<std::string> args = {"--files", "/nonexistent/plgsim"};
  EXPECT_THROW(SimProcess(PLGSIM_PATH, args), std::runtime_error);
}

TEST(SimCommandLine, ARateLimitThatIsNoSizeIsRefused) {
  // A word, a negative number, an unknown suffix, a suffix of two letters and a fraction. The last
  // one is larger than 2^64, about 1.8e19, even before its suffix multiplies it, so it must be
  // refused and not wrap to some smaller rate.
  for (const char *rate :
       {"fast", "-1", "20X", "20MB", "1.5M", "20000000000000000000G"}) {
    SCOPED_TRACE(rate);
    const std::vector<std::string> args = {"--port", "0", "--rate-limit", rate};
    EXPECT_THROW(SimProcess(PLGSIM_PATH, args), std::runtime_error);
  }
}

} // namespace

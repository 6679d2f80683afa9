// plgsim's pages: the markers each service's page carries in their order
// and none of another outcome's, the status of each reserved id, the
// session the first page opens, and the hosts and request forms served.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

using namespace sim_e2e;

void ExpectInOrder(const std::string &text,
                   const std::vector<std::string> &markers) {
  size_t from = 0;
  for (const std::string &marker : markers) {
    const size_t at = text.find(marker, from);
    EXPECT_NE(at, std::string::npos) << "missing in order: " << marker;
    if (at == std::string::npos)
      return;
    from = at + marker.size();
  }
}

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
    EXPECT_TRUE(std::regex_match(
        visitor.setCookie,
        std::regex(
            "sid=[0-9a-f]{32}; Domain=" +
            std::regex_replace(flow->cookieDomain, std::regex("\\."), "\\.") +
            "; Path=/")))
        << visitor.setCookie;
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
    const auto reply = visitor.Get("kalvora.com", c.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 301);
    EXPECT_EQ(reply->get_header_value("Location"), c.location);
  }
}

TEST_F(Sim, ReservedAndUnknownIdsShowTheirStatus) {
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
    ASSERT_FALSE(page.empty());
    for (const std::string &marker : c.markers) {
      if (marker == c.own)
        EXPECT_NE(page.find(marker), std::string::npos) << marker;
      else
        EXPECT_EQ(page.find(marker), std::string::npos) << marker;
    }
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
  const auto reply = visitor.Get("Durmelle.COM:8080", "/file/hello.txt");
  ASSERT_TRUE(reply);
  EXPECT_EQ(LastHrefBeforeSize(reply->body),
            "http://dl.durmelle.com/get/hello.txt/hello.txt");
}

// What a client sends to plgsim as its HTTP proxy: the whole link as the
// request's target, and the link's host in the Host header.
TEST_F(Sim, RequestsInProxyFormAreServedAsDirectOnes) {
  const std::string blob = Blob();
  Visitor visitor = NewVisitor();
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

} // namespace

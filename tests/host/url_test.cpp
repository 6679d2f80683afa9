// URLs through curl's URL API: the parts plghost reads, the host a link is
// matched by, relative addresses read against their page, and the percent
// coding of form fields and file names.
#include <gtest/gtest.h>

#include "net/cookie_jar.h"
#include "net/url.h"
#include "net/url_policy.h"

namespace {

using namespace std::string_literals;

TEST(ParseUrl, TheParts) {
  const struct {
    std::string url, scheme, host;
    std::optional<int> port;
    std::string path, query;
  } cases[] = {
      {"http://tessivo.ru/download/1",
       "http",
       "tessivo.ru",
       {},
       "/download/1",
       ""},
      {"HTTPS://User:Pw@WWW.Kalvora.COM:8443/a%20b?x=1&y#frag", "https",
       "WWW.Kalvora.COM", 8443, "/a%20b", "x=1&y"},
      {"http://[::1]:8080/x", "http", "[::1]", 8080, "/x", ""},
      {"http://[fe80::1%25eth0]/", "http", "[fe80::1]", {}, "/", ""},
      {"http://durmelle.com?x", "http", "durmelle.com", {}, "/", "x"},
      {"http://h/a/../b", "http", "h", {}, "/b", ""},
      // Encoded slashes are no segments.
      {"http://h/a%2F..%2Fb", "http", "h", {}, "/a%2F..%2Fb", ""},
      {"http://b\xC3\xBC"
       "cher.de/x",
       "http",
       "b\xC3\xBC"
       "cher.de",
       {},
       "/x",
       ""}, // no punycode
      {"file:///etc/hostname", "file", "", {}, "/etc/hostname", ""},
      {"gopher+x://h:70/", "gopher+x", "h", 70, "/", ""},
  };
  for (const auto &c : cases) {
    const std::optional<ParsedUrl> parsed = ParseUrl(c.url);
    ASSERT_TRUE(parsed) << c.url;
    EXPECT_EQ(parsed->scheme, c.scheme) << c.url;
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->port, c.port) << c.url;
    EXPECT_EQ(parsed->path, c.path) << c.url;
    EXPECT_EQ(parsed->query, c.query) << c.url;
  }
}

TEST(ParseUrl, WhatCurlWouldNotFetchIsNoUrl) {
  for (const std::string &url : {
           ""s,
           "garbage"s,
           "durmelle.com/file/x"s, // no scheme
           "/file/x"s,
           "http://"s,
           "http://h:99999/"s,
           "http://h:x/"s,
           "http://[::1/"s,
           "http://h/a b"s,
           "http://h/\x1b]0;t\x07"s,
           "http://h/a\0b"s, // would be cut short at the NUL
           // A scheme starts with a letter; curl would take these for one.
           "5dtps://x/y"s,
           "+a://x/y"s,
           "-x://h/"s,
           ".x://h/"s,
       }) {
    EXPECT_FALSE(ParseUrl(url)) << url;
  }
}

TEST(HostOf, MoreCases) {
  const struct {
    std::string link, host;
  } cases[] = {
      {"http://[::1]:8080/x", "[::1]"},
      {"http://[FE80::1%25eth0]/", "[fe80::1]"},
      {"HTTP://B\xC3\xBC"
       "cher.DE/x",
       "b\xC3\xBC"
       "cher.de"}, // ASCII lowered, the rest as is
      {"http://durmelle.com@evil.com/", "evil.com"},
      {"http://user@durmelle.com:8080@evil.com/", ""},
      {"https://durmelle.com:443", "durmelle.com"},
      {"http://%64urmelle.com/x", "durmelle.com"}, // as curl connects
      {"file:///etc/hostname", ""},
      {"http://", ""},
      {"http://h:99999/", ""},
      {"http://durmelle.com/a b", ""},
      {"http://durmelle.com\0.evil.com/"s, ""},
      // No scheme, so read as http ("5dtps" then has an empty port).
      {"5dtps://x/y", "5dtps"},
      {"1.2.3.4:8080/x", "1.2.3.4"},
      // A scheme curl reads no host of.
      {"localhost:8080/x", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(HostOf(c.link), c.host) << c.link;
}

TEST(ResolveReference, AgainstThePage) {
  const std::string page = "http://h.com/a/b/c?x=1#f";
  const struct {
    std::string reference;
    std::optional<std::string> absolute;
    bool fetched; // by the http/https rule, after resolution
  } cases[] = {
      {"/get/x/y", "http://h.com/get/x/y", true},
      {"dl?id=1", "http://h.com/a/b/dl?id=1", true},
      {"../d", "http://h.com/a/d", true},
      {"../../../../d", "http://h.com/d", true}, // not above the root
      {"./", "http://h.com/a/b/", true},
      {"?q", "http://h.com/a/b/c?q", true},
      {"#g", "http://h.com/a/b/c?x=1#g", true},
      {"", "http://h.com/a/b/c?x=1", true},
      {"//other.com/x", "http://other.com/x", true},
      {"//[::1]:8080/x", "http://[::1]:8080/x", true},
      {"a%20b", "http://h.com/a/b/a%20b", true}, // not encoded twice
      {"a b/\xC3\xBC.zip", "http://h.com/a/b/a%20b/%c3%bc.zip", true},
      // With a scheme: byte for byte, whatever the scheme.
      {"HTTP://X.com/Y/../z", "HTTP://X.com/Y/../z", true},
      {"http://dl/\x1b]0;t\x07", "http://dl/\x1b]0;t\x07", true},
      {"ftp://x/y", "ftp://x/y", false},
      {"file:///etc/hostname", "file:///etc/hostname", false},
      {"javascript:alert(1)", "javascript:alert(1)", false},
      {"localhost:8080/x", "localhost:8080/x", false},
      {"http:/h/x", "http:/h/x", false},
      // No scheme (it starts with a letter): a path, whatever curl thinks.
      {"5dtps://x/y", "http://h.com/a/b/5dtps://x/y", true},
      {"+a:b", "http://h.com/a/b/+a:b", true},
      // No URL comes of it.
      {"a\tb", std::nullopt, false},
      {"x\x1b", std::nullopt, false},
      {"//", std::nullopt, false},
      {"//h:99999/", std::nullopt, false},
      {"a\0b"s, std::nullopt, false},
  };
  for (const auto &c : cases) {
    const std::optional<std::string> absolute =
        ResolveReference(page, c.reference);
    EXPECT_EQ(absolute, c.absolute) << c.reference;
    EXPECT_EQ(absolute && IsWebUrl(*absolute), c.fetched) << c.reference;
  }
}

TEST(ResolveReference, TheBaseDecides) {
  const struct {
    std::string base, reference;
    std::optional<std::string> absolute;
  } cases[] = {
      {"http://h.com", "x", "http://h.com/x"},
      {"https://H.com:8443/a/b", "//x.com", "https://x.com/"},
      {"https://H.com:8443/a/b", "c", "https://H.com:8443/a/c"},
      {"http://[::1]:80/a/", "b", "http://[::1]:80/a/b"},
      {"http://www.kalvora.com/file/relative-notes.txt", "notes.txt",
       "http://www.kalvora.com/file/notes.txt"},
      // A page of another scheme gives an address the rule refuses.
      {"ftp://h/dir/", "x", "ftp://h/dir/x"},
      {"not a url", "x", std::nullopt},
      {"", "x", std::nullopt},
      {"", "http://h/x", "http://h/x"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ResolveReference(c.base, c.reference), c.absolute)
        << c.base << " + " << c.reference;
  }
}

TEST(PercentCoding, EveryByteGoesThereAndBack) {
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    bytes += static_cast<char>(b);
  const std::string encoded = PercentEncode(bytes);
  EXPECT_EQ(PercentDecode(encoded), bytes);
  // Only the unreserved characters stay; the rest as %XX, upper-case hex.
  size_t plain = 0;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      ASSERT_LT(i + 2, encoded.size());
      for (const char hex : {encoded[i + 1], encoded[i + 2]}) {
        EXPECT_NE(std::string("0123456789ABCDEF").find(hex), std::string::npos)
            << encoded.substr(i, 3);
      }
      i += 2;
    } else {
      EXPECT_NE(std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv"
                            "wxyz0123456789-._~")
                    .find(encoded[i]),
                std::string::npos)
          << encoded[i];
      ++plain;
    }
  }
  EXPECT_EQ(plain, 66u);
  EXPECT_EQ(PercentEncode(""), "");
}

TEST(PercentCoding, DecodeLeavesWhatIsNoEscape) {
  const struct {
    std::string text, decoded;
  } cases[] = {
      {"a%2Fb", "a/b"},   {"%e2%82%AC", "\xE2\x82\xAC"}, // either case
      {"a%00b", "a\0b"s}, {"%zz%4", "%zz%4"},
      {"100%", "100%"},   {"a+b", "a+b"}, // a path's "+" is a plus
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(PercentDecode(c.text), c.decoded) << c.text;
}

// The cookies go by the host and path that curl fetches, not by a second
// reading of the address.
TEST(CookieHeaderFor, ByTheAddressCurlFetches) {
  const std::string get = "dl.tessivo.ru\tFALSE\t/get\tFALSE\t0\tsid\tabc";
  const struct {
    std::string line, url;
    bool sent;
  } cases[] = {
      {get, "http://dl.tessivo.ru/get/x", true},
      {get, "http://dl.tessivo.ru/get/../x", false}, // fetches /x
      {get, "http://dl.tessivo.ru/x/../get/y", true},
      {get, "http://%64l.tessivo.ru/get/x", true},    // connects to dl.
      {get, "http://a@b@dl.tessivo.ru/get/x", false}, // no URL to curl
      {get, "5dtps://dl.tessivo.ru/get/x", false},
      // A line break would make a line of its own in a jar file.
      {"dl.tessivo.ru\tFALSE\r\n\t/\tFALSE\t0\tsid\tabc",
       "http://dl.tessivo.ru/", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CookieHeaderFor({c.line}, c.url, 0), c.sent ? "sid=abc" : "")
        << c.url;
  }
}

} // namespace

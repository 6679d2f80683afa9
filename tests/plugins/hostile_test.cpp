// Pages written by strangers: huge ones, ones made of nothing but markers,
// zero bytes, odd captcha addresses, huge links, and a host that starts and
// stops a plug-in over and over. The plug-ins answer as always, and do
// nothing else.
#include "durmelle_page.h"
#include "plugin_test.h"

namespace {

using namespace std::string_literals;
using scripted::Answers;
using scripted::ArgsOf;
using scripted::Calls;
using scripted::Deliver;
using scripted::HostCall;
using scripted::Script;

const std::string kTessivoLink = "http://tessivo.ru/download/x";
const std::string kKalvoraLink = "http://kalvora.com/file/x";
// The bytes are written as escapes so that the encoding of the source file can't change them. In
// the posted reply below, the link that counts follows this marker.
const std::string kTessivoLinkMarker =
    "\xD1\xF1\xFB\xEB\xEA\xE0 \xE4\xEB\xFF \xF1\xEA\xE0\xF7\xE8\xE2\xE0\xED"
    "\xE8\xFF";
// 100 times 1,048,576, which is 104,857,600 bytes.
const size_t k100MB = 100u << 20;

// n bytes of page-like filler, with quotes, tags and links but none of the
// markers the plug-ins look for.
std::string Filler(size_t n) {
  // The href is single-quoted on purpose: DurmelleLink accepts only double-quoted ones, so the
  // filler can't supply a link.
  const std::string unit =
      "<p class=\"x\"><a href='/a'>link</a> text &amp; more</p>\r\n";
  std::string text;
  // The loop adds whole units of 56 bytes and may overshoot by less than one, so that much is
  // reserved as well. For n = 1000 it stops at 18 units, 1008 bytes, and resize cuts the last 8.
  text.reserve(n + unit.size());
  while (text.size() < n)
    text += unit;
  text.resize(n);
  return text;
}

std::string Repeat(const std::string &unit, size_t times) {
  std::string text;
  text.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i)
    text += unit;
  return text;
}

using Hostile = PluginTest;

// The filler stands before the markers, so every search has to cross all of it. Each of the three
// parts takes one plug-in through a complete request.
TEST_F(Hostile, HundredMegabytePages) {
  Start("DurmelleLink", 0);
  Script.pages[kDurmelleLink] =
      Deliver(Filler(k100MB) + "<a href=\"http://d/f\">f</a> File size: 1" +
              Filler(k100MB / 4));
  Resolve(kDurmelleLink);
  EXPECT_EQ(Answers(), std::vector<std::string>{"http://d/f|5"});
  // Drops the huge page before the next one is built, and makes sure that no reply carries over to
  // the next plug-in.
  Script = {};

  Calls.clear();
  Script.pages[kTessivoLink] = Deliver(Filler(k100MB) +
                                       "<form><input name=fid value=1>"
                                       "<img src=\"/random/images/a.gif\">"
                                       "<input name=confirmed_number></form>" +
                                       Filler(1000));
  Script.downloads["http://tessivo.ru/random/images/a.gif"] = "GIF89a";
  Script.captcha = Deliver("k7q");
  Script.posts[kTessivoLink] = Deliver(Filler(k100MB) + kTessivoLinkMarker +
                                       " <a href=\"http://dl/t\">");
  Start("TessivoLink", 0);
  Resolve(kTessivoLink);
  EXPECT_EQ(ArgsOf("PostUrl"), std::vector<std::string>{kTessivoLink});
  // Three calls come before the post: the page, the image and the captcha window. The fields are
  // joined by newlines with none at the end, and the typed code fills confirmed_number.
  EXPECT_EQ(Calls.at(3).args.at(1), "fid=1\nconfirmed_number=k7q");
  EXPECT_EQ(Answers(), std::vector<std::string>{"http://dl/t|10"});
  Script = {};

  Script.pages[kKalvoraLink] =
      Deliver(Filler(k100MB) + "<img src=\"/capgen.php?1\"><form action=/go>"
                               "<input name=imagestring></form>");
  Script.headers = Deliver(Filler(k100MB / 4) + "\rLocation: /w\r");
  Script.downloads["http://www.kalvora.com/capgen.php?1"] = "GIF89a";
  Script.captcha = Deliver("k7q");
  // The form's action is relative and is posted to as it stands, so the reply is filed under "/go"
  // and not under a full address.
  Script.posts["/go"] = Deliver(
      Filler(k100MB) + "downloadhtml\").innerHTML='<a href=\"http://dl/k\">'");
  Start("KalvoraLink", 0);
  Resolve(kKalvoraLink);
  EXPECT_EQ(ArgsOf("ModQuery"), std::vector<std::string>{"/w"});
  EXPECT_EQ(Answers(), std::vector<std::string>{"http://dl/k|50"});
}

// Each marker could start a search through the rest of the page. If a million quotes each did so,
// the work would grow towards a million times a million steps. No time limit is checked, so a slow
// search shows only as a long run. In the row whose inputs name the next, each input finds no name
// of its own and runs on to the last one: ten thousand times n=1, then the last input with no
// value, n=.
TEST_F(Hostile, PagesMadeOfMarkers) {
  const std::vector<std::string> none;
  const struct {
    const char *what;
    const char *plugin;
    std::string link, page, posted; // posted: the field list, "-" if none
    std::vector<std::string> answers;
  } cases[] = {
      {"ten thousand inputs without names", "TessivoLink", kTessivoLink,
       "<form>" + Repeat("<input", 10000) +
           "<img src=\"/random/images/a.gif\">",
       "", none},
      {"ten thousand inputs naming the next", "TessivoLink", kTessivoLink,
       "<form>" + Repeat("<input value=1 ", 10000) +
           "<img src=\"/random/images/a.gif\"><input name=n>",
       Repeat("n=1\n", 10000) + "n=", none},
      // Each name runs to the next one's quote; the last never closes.
      {"ten thousand unclosed names", "KalvoraLink", kKalvoraLink,
       "<img src=\"/capgen.php?1\"><form>" + Repeat("<input name=\"", 10000),
       Repeat("<input name==\n", 9999), none},
      {"a million quotes before the image", "TessivoLink", kTessivoLink,
       Repeat("\"", 1000000) + "random/images/", "-", none},
      {"a million quotes after the image", "TessivoLink", kTessivoLink,
       "\"random/images/" + Repeat("'", 1000000), "-", none},
      {"a million hrefs without a closing quote", "DurmelleLink", kDurmelleLink,
       Repeat("href=\"", 1000000) + "File size:", "-", none},
      {"a million empty hrefs",
       "DurmelleLink",
       kDurmelleLink,
       Repeat("href=\"\"", 1000000) + "File size:",
       "-",
       {"|5"}},
      {"a million forms", "KalvoraLink", kKalvoraLink,
       "<img src=\"/capgen.php?1\">" + Repeat("<form", 1000000), "", none},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The replies are set anew for each row. Both images are offered whatever the plug-in, because
    // an address that isn't asked for does no harm.
    Script = {};
    Script.pages[c.link] = Deliver(c.page);
    Script.downloads["http://tessivo.ru/random/images/a.gif"] = "GIF89a";
    Script.downloads["http://www.kalvora.com/capgen.php?1"] = "GIF89a";
    Script.captcha = Deliver("k7q");
    Start(c.plugin, 0);
    Resolve(c.link);
    std::vector<std::string> posted;
    for (const HostCall &call : Calls) {
      if (call.name == "PostUrl")
        posted.push_back(call.args.at(1));
    }
    // "-" means no post at all, while "" means a post with no fields, as for the million forms. A
    // failure here leaves the whole test, not just this row.
    ASSERT_EQ(posted.size(), c.posted == "-" ? 0u : 1u);
    if (!posted.empty()) {
      // Compared whole, shown in part: these texts are long.
      EXPECT_TRUE(posted[0] == c.posted)
          << "posted " << posted[0].size()
          << " bytes: " << posted[0].substr(0, 60) << "...";
    }
    EXPECT_EQ(Answers(), c.answers);
  }
}

TEST_F(Hostile, ZeroBytesCutDeliveredTexts) {
  Script.pages[kTessivoLink] =
      Deliver("<form><img src=\"/random/images/a.gif\">"
              "<input name=confirmed_number></form>");
  Script.downloads["http://tessivo.ru/random/images/a.gif"] = "GIF89a";
  // The s suffix keeps all four bytes in the string. They are delivered as zero-terminated text,
  // so the plug-in sees only k7, and that is what it posts.
  Script.captcha = Deliver("k7\0q"s);
  Start("TessivoLink", 0);
  Resolve(kTessivoLink);
  EXPECT_EQ(Calls.at(3),
            (HostCall{"PostUrl", {kTessivoLink, "confirmed_number=k7"}}));

  // A header block cut before the Location line's end gives no target.
  Script.pages[kKalvoraLink] = Deliver("x");
  // What arrives is "Location: /a" without the carriage return that ends a target, so ModQuery
  // isn't called.
  Script.headers = Deliver("Location: /a\0\r"s);
  Start("KalvoraLink", 0);
  Resolve(kKalvoraLink);
  EXPECT_TRUE(ArgsOf("ModQuery").empty());
}

// GetUrl takes "address|path", so the bar before the path must be the only one. Bars from the page
// become %7C, while dots and line breaks stay as they are, and the file name is fixed and owes
// nothing to the page. No image is scripted, so the request ends after these two fetches.
TEST_F(Hostile, CaptchaAddressesCannotMoveTheDownload) {
  const struct {
    const char *plugin;
    std::string link, src, file, address;
  } cases[] = {
      {"TessivoLink", kTessivoLink, "/random/images/../../a|b\r\nc|.gif",
       "tessivo1.gif",
       "http://tessivo.ru/random/images/../../a%7Cb\r\nc%7C.gif"},
      {"KalvoraLink", kKalvoraLink, "/capgen.php?../../x|/tmp/y\r\nz",
       "Kalvora.gif",
       "http://www.kalvora.com/capgen.php?../../x%7C/tmp/y\r\nz"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.plugin);
    Script = {};
    Script.pages[c.link] = Deliver("<form><img src=\"" + c.src + "\"></form>");
    Start(c.plugin, 0);
    Resolve(c.link);
    EXPECT_EQ(
        ArgsOf("GetUrl"),
        (std::vector<std::string>{c.link, c.address + "|" + (work / c.file)}));
  }
}

// The long part is 1,048,576 characters. The expected lists hold the whole link, so shortening it
// anywhere would fail the test.
TEST_F(Hostile, MegabyteLinks) {
  const std::string durmelle = kDurmelleLink + "?" + std::string(1 << 20, 'a');
  Script.pages[durmelle] = Deliver(kDurmellePage);
  Start("DurmelleLink", 0);
  Resolve(durmelle);
  EXPECT_EQ(ArgsOf("GetUrl"), std::vector<std::string>{durmelle});
  EXPECT_EQ(Answers(), std::vector<std::string>{kDurmelleDirect + "|5"});

  // Tessivo builds the image's address on the link and posts to the link.
  const std::string tessivo = "http://tessivo.ru/" + std::string(1 << 20, 'b');
  Script.pages[tessivo] = Deliver(
      "<form><img src=\"/random/images/a.gif\"><input name=confirmed_number>");
  // The image's address keeps only the scheme and host of the link; the long path is not part of
  // it.
  Script.downloads["http://tessivo.ru/random/images/a.gif"] = "GIF89a";
  Script.captcha = Deliver("k7q");
  Start("TessivoLink", 0);
  Resolve(tessivo);
  EXPECT_EQ(ArgsOf("PostUrl"), std::vector<std::string>{tessivo});
}

TEST_F(Hostile, InitAndDestroyAThousandTimes) {
  for (const char *name : {"TessivoLink", "KalvoraLink", "DurmelleLink"}) {
    SCOPED_TRACE(name);
    Script = {};
    // This loop doesn't use Start, so calls left by the previous plug-in have to be removed by
    // hand.
    Calls.clear();
    Load(name);
    // Before the first PlgInit, nothing happens.
    Resolve(kDurmelleLink);
    EXPECT_TRUE(Calls.empty());
    for (int i = 0; i < 1000; ++i) {
      // Debug goes off and on in turn, so both modes go through the cycle.
      plugin->Init(i % 2, work.path().c_str());
      plugin->Destroy();
    }
    // One announcement for each PlgInit, so PlgDestroy sends no answer of its own.
    EXPECT_EQ(Answers().size(), 1000u);
    // After PlgDestroy, nothing happens either.
    Calls.clear();
    // A request starts by deleting its work files. That these three survive shows that the request
    // stopped before that step.
    WriteFile(work / "Durmelle.html", "kept");
    WriteFile(work / "tessivo1.gif", "kept");
    WriteFile(work / "Kalvora.gif", "kept");
    Resolve(kDurmelleLink);
    EXPECT_TRUE(Calls.empty());
    EXPECT_TRUE(FileIsThere(work / "Durmelle.html"));
    EXPECT_TRUE(FileIsThere(work / "tessivo1.gif"));
    EXPECT_TRUE(FileIsThere(work / "Kalvora.gif"));
  }
}

} // namespace

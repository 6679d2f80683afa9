// KalvoraLink's resolver through the built library and the scripted host.
#include <filesystem>

#include "plugin_test.h"

namespace {

using scripted::Answers;
using scripted::ArgsOf;
using scripted::Calls;
using scripted::Deliver;
using scripted::HostCall;
using scripted::Script;

// The link has no www and the target has it, so a test can tell which of the two a call was given.
const std::string kLink = "http://kalvora.com/file/xyz789";
const std::string kTarget = "http://www.kalvora.com/file/xyz789";
// The header lines end in a lone carriage return. The resolver reads the target up to that
// character, so the one after kTarget is needed.
const std::string kHeaders =
    "HTTP/1.1 301 Moved Permanently\rLocation: " + kTarget +
    "\rContent-Type: text/html\r";
// The image path of kCaptchaForm behind the www host, with &amp; left undecoded. It must match the
// page byte for byte, or the scripted download isn't found.
const std::string kImage = "http://www.kalvora.com/capgen.php?id=55&amp;t=1";
const std::string kAction = "http://www.kalvora.com/download/xyz789";
const std::string kDirect = "http://s7.kalvora.com/dl/xyz789/movie.avi";

// The wrapper holds no status text, captcha path or form, so the body alone decides the outcome.
std::string Page(const std::string &body) {
  return "<html><body><h2>movie.avi</h2>\n" + body + "</body></html>\n";
}

// A search form before the captcha, which the resolver must pass over.
const std::string kCaptchaForm =
    "<form name=\"search\" action=\"/search\"><input name=\"q\"></form>\n"
    "<img src=\"/capgen.php?id=55&amp;t=1\" alt=\"\">\n"
    "<form method=\"post\" action=\"" +
    kAction +
    "\">\n"
    "<input type=\"hidden\" name=\"op\" value=\"download2\">\n"
    "<input type=\"text\" name=\"imagestring\" value=\"\">\n"
    "<input type=\"submit\" value=\"Get link\">\n</form>\n";
const std::string kPage = Page(kCaptchaForm);
// The fields in page order, each ended by a newline, the last one too. The typed code goes in
// front of the field's own value, which is empty here, and the submit button has no name and is
// left out.
const std::string kPosted = "op=download2\nimagestring=k7q\n";

// The link sits behind the script text because the resolver looks for "http:" only after that
// marker and reads up to the next quote.
std::string Result(const std::string &link) {
  return "<script>document.getElementById(\"downloadhtml\").innerHTML = "
         "'<a href=\"" +
         link + "\">movie.avi</a>';</script>";
}
const std::string kResult = Result(kDirect);

// Each test starts from a service where everything works and the answer is kDirect with "|50". It
// then changes the reply it is about, so a different outcome comes from that change.
class Kalvora : public PluginTest {
protected:
  // A service that redirects to its www host, shows the captcha and takes
  // the code k7q.
  void SetUp() override {
    // Script is shared by all tests and isn't a member, so the replies are set again for every
    // test, on top of what the base class prepares.
    PluginTest::SetUp();
    Script.pages[kLink] = Deliver(kPage);
    Script.headers = Deliver(kHeaders);
    // The scripted host writes this text to the path after the bar. Without the entry no image
    // file appears.
    Script.downloads[kImage] = "GIF89a";
    Script.captcha = Deliver("k7q");
    Script.posts[kAction] = Deliver(kResult);
  }

  // Replies must be set before this call. It can be repeated within a test, since Start clears the
  // calls of the run before.
  void Run(int debug = 0) {
    Start("KalvoraLink", debug);
    Resolve(kLink);
  }
};

// The redirect is reported before the page is saved or searched. The image goes to the same path
// that the captcha window is then given. The post's address and fields are logged just before it
// is sent, and the reply is saved before the link is taken from it.
TEST_F(Kalvora, FullRequestInDebugMode) {
  Run(1);
  const std::string gif = work / "Kalvora.gif";
  EXPECT_EQ(Calls,
            (std::vector<HostCall>{
                {"GetUrl", {kLink}},
                {"GetHeaders", {}},
                {"ModQuery", {kTarget}},
                {"SaveText", {work / "Kalvora1.html", kPage}},
                {"GetUrl", {kImage + "|" + gif}},
                {"ShowHAWindow", {gif, "0"}},
                {"AddLog", {"KalvoraPLG: Code=k7q"}},
                {"AddLog", {"POST to " + kAction + ", data: " + kPosted}},
                {"PostUrl", {kAction, kPosted}},
                {"SaveText", {work / "Kalvora2.html", kResult}},
                {"SetResult", {kDirect + "|50"}},
            }));
}

// Three calls of debug mode are missing here: the two saved pages and the log line about the post.
// The line with the typed code doesn't depend on the switch.
TEST_F(Kalvora, FullRequestWithoutDebugModeStillLogsTheCode) {
  Run(0);
  const std::string gif = work / "Kalvora.gif";
  EXPECT_EQ(Calls, (std::vector<HostCall>{
                       {"GetUrl", {kLink}},
                       {"GetHeaders", {}},
                       {"ModQuery", {kTarget}},
                       {"GetUrl", {kImage + "|" + gif}},
                       {"ShowHAWindow", {gif, "0"}},
                       {"AddLog", {"KalvoraPLG: Code=k7q"}},
                       {"PostUrl", {kAction, kPosted}},
                       {"SetResult", {kDirect + "|50"}},
                   }));
}

// Each page also carries a working captcha form, so a status text that is overlooked shows up as
// the download link. When two texts meet, "404 Not Found" goes before a removed file, and an
// unavailable link before the taken slots, wherever they stand on the page.
TEST_F(Kalvora, StatusTextsOfTheFirstPage) {
  const std::string slots =
      "%Server return: All download slots assigned to your country are in "
      "use. Please try again later.";
  const struct {
    std::string text, answer;
  } cases[] = {
      {"<h1>404 Not Found</h1>", "%notfound%"},
      {"The file was removed by its owner", "%deleted%"},
      {"This file has expired due to inactivity", "%deleted%"},
      {"The link you have clicked is not available.", "%notfound%"},
      {"All download slots are taken", slots},
      // The first in the order decides.
      {"file was removed 404 Not Found", "%notfound%"},
      {"All download slots ... link you have clicked is not available.",
       "%notfound%"},
      {"has expired due to inactivity, file was removed", "%deleted%"},
      // Only in the case written.
      {"404 not found, File Was Removed, all download slots", kDirect + "|50"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Script.pages[kLink] = Deliver(Page(c.text + kCaptchaForm));
    Run();
    EXPECT_EQ(Answers(), std::vector<std::string>{c.answer});
    // A status ends the request before the image is fetched.
    const bool resolved = c.answer == kDirect + "|50";
    // Two fetches are the page and the image; one is the page alone.
    EXPECT_EQ(ArgsOf("GetUrl").size(), resolved ? 2u : 1u);
  }
}

// Nothing is delivered for the link, yet the headers are asked for and the target handed on, so
// both steps come before the check for an empty page. Debug mode still saves the empty text.
TEST_F(Kalvora, EmptyPageStillReportsTheRedirect) {
  Script.pages[kLink] = {};
  Run(1);
  EXPECT_EQ(Calls, (std::vector<HostCall>{
                       {"GetUrl", {kLink}},
                       {"GetHeaders", {}},
                       {"ModQuery", {kTarget}},
                       {"SaveText", {work / "Kalvora1.html", ""}},
                   }));
}

// The target is what follows "Location:" after leading spaces and tabs, up to the carriage return.
// "Location: /a b \r" therefore gives "/a b " with its last space. An empty or unfinished target
// means no call.
TEST_F(Kalvora, LocationHandedToModQuery) {
  const struct {
    const char *what;
    scripted::Reply headers;
    std::vector<std::string> modQuery;
  } cases[] = {
      {"one space after the colon",
       Deliver("Location: http://a/b\r"),
       {"http://a/b"}},
      {"no space after the colon",
       Deliver("Location:http://a/b\r"),
       {"http://a/b"}},
      {"spaces and tabs after the colon",
       Deliver("Location: \t http://a/b\rX: y\r"),
       {"http://a/b"}},
      {"the first Location line",
       Deliver("HTTP/1.1 302 Found\rLocation: /1\rLocation: /2\r"),
       {"/1"}},
      {"inner spaces stay", Deliver("Location: /a b \r"), {"/a b "}},
      {"no carriage return after the target: no URL",
       Deliver("Location: http://a/b"),
       {}},
      {"an empty target", Deliver("Location:\r\n"), {}},
      {"no Location line", Deliver("HTTP/1.1 200 OK\rServer: x\r"), {}},
      {"the name only in the case written", Deliver("location: /a\r"), {}},
      {"no headers delivered", {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Script.headers = c.headers;
    Run();
    EXPECT_EQ(ArgsOf("ModQuery"), c.modQuery);
    // The redirect is only reported to the host. Whatever the headers hold, the request goes on to
    // the same answer.
    EXPECT_EQ(Answers(), std::vector<std::string>{kDirect + "|50"});
  }
}

// Unlike the captcha window, these two functions are optional. Without GetHeaders there is no
// target to report, so ModQuery isn't called either.
TEST_F(Kalvora, HostWithoutHeadersOrModQueryGoesOn) {
  for (const char *lacking : {"GetHeaders", "ModQuery"}) {
    SCOPED_TRACE(lacking);
    Script.lacking = {lacking};
    Run();
    EXPECT_TRUE(ArgsOf(lacking).empty());
    EXPECT_TRUE(ArgsOf("ModQuery").empty());
    EXPECT_EQ(Answers(), std::vector<std::string>{kDirect + "|50"});
  }
}

// The first captcha path on the page counts. In the row with the bar it stands before the regular
// form, and no image is scripted for its address, so the good image further down isn't tried and
// the answer is the missing file.
TEST_F(Kalvora, CaptchaPathAndImage) {
  const std::vector<std::string> none;
  const struct {
    const char *what;
    std::string page;
    std::vector<std::string> downloads; // image URLs requested
    std::vector<std::string> answers;
  } cases[] = {
      {"no captcha", Page("<form action=/x><input name=a></form>"), {}, none},
      {"no quote after the captcha path",
       Page("<img src=/capgen.php?id=1>"),
       {},
       none},
      {"the path is taken as it stands, entities and all",
       kPage,
       {kImage},
       {kDirect + "|50"}},
      {"a bar cannot move the file",
       Page("<img src=\"/capgen.php?a|/tmp/x\">" + kCaptchaForm),
       {"http://www.kalvora.com/capgen.php?a%7C/tmp/x"},
       {"%Can't find Kalvora.gif"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Script.pages[kLink] = Deliver(c.page);
    Run();
    std::vector<std::string> downloads;
    for (const std::string &url : ArgsOf("GetUrl")) {
      // GetUrl also fetched the page itself. Leaving that out keeps only the image requests, each
      // in the form "address|path".
      if (url != kLink)
        downloads.push_back(url);
    }
    std::vector<std::string> expected;
    for (const std::string &url : c.downloads) {
      expected.push_back(url + "|" + (work / "Kalvora.gif"));
    }
    EXPECT_EQ(downloads, expected);
    EXPECT_EQ(Answers(), c.answers);
  }
}

TEST_F(Kalvora, MissingImageFile) {
  // The download wrote nothing, though an earlier request left an image.
  Script.downloads.clear();
  // If this file weren't deleted at the start of the request, the user would be shown an old
  // picture that doesn't belong to the new form.
  WriteFile(work / "Kalvora.gif", "GIF89a from an earlier request");
  Run(1);
  EXPECT_EQ(Answers(), std::vector<std::string>{"%Can't find Kalvora.gif"});
  EXPECT_TRUE(ArgsOf("ShowHAWindow").empty());
  EXPECT_TRUE(ArgsOf("AddLog").empty());

  // A directory by that name is no image either.
  std::filesystem::create_directory(work / "Kalvora.gif");
  Run(0);
  EXPECT_EQ(Answers(), std::vector<std::string>{"%Can't find Kalvora.gif"});
}

// The code is cut at the first bar and only then measured, so "k7q|abcdef" counts as three
// characters. More than three end the request with an error answer and no post. Fewer are
// accepted, even none. The code is logged before its length is checked, so the rejected one is in
// the log too.
TEST_F(Kalvora, TypedCode) {
  const struct {
    const char *what;
    scripted::Reply answer;
    std::string code;
    std::vector<std::string> answers;
  } cases[] = {
      {"three characters", Deliver("k7q"), "k7q", {kDirect + "|50"}},
      {"three characters before a bar",
       Deliver("k7q|"),
       "k7q",
       {kDirect + "|50"}},
      {"... whatever follows the bar",
       Deliver("k7q|abcdef"),
       "k7q",
       {kDirect + "|50"}},
      {"four characters",
       Deliver("k7qz"),
       "k7qz",
       {"%Error recognition code|1"}},
      {"the empty code goes on", Deliver(""), "", {kDirect + "|50"}},
      {"no answer is the empty code", {}, "", {kDirect + "|50"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Script.captcha = c.answer;
    Run(0);
    EXPECT_EQ(ArgsOf("AddLog"),
              std::vector<std::string>{"KalvoraPLG: Code=" + c.code});
    EXPECT_EQ(Answers(), c.answers);
    if (c.code.size() <= 3) {
      // With debug off only SetResult follows the post, so the post is the last call but one.
      EXPECT_EQ(
          Calls.at(Calls.size() - 2),
          (HostCall{"PostUrl",
                    {kAction, "op=download2\nimagestring=" + c.code + "\n"}}));
    } else {
      EXPECT_TRUE(ArgsOf("PostUrl").empty());
    }
  }
}

// The image was stored, so there is no missing-file answer, but nothing can show it, and the
// request ends without calling SetResult. The refusal given during initialisation isn't in the
// list because Start drops those calls.
TEST_F(Kalvora, HostWithoutCaptchaWindowEndsAfterTheImageCheck) {
  Script.lacking = {"ShowHAWindow"};
  Run(1);
  EXPECT_EQ(Calls, (std::vector<HostCall>{
                       {"GetUrl", {kLink}},
                       {"GetHeaders", {}},
                       {"ModQuery", {kTarget}},
                       {"SaveText", {work / "Kalvora1.html", kPage}},
                       {"GetUrl", {kImage + "|" + (work / "Kalvora.gif")}},
                   }));
}

// The search form before the captcha must not be posted. The field for the code is found in any
// letter case but posted as imagestring, and a value it already has follows the code: k7q and x
// give k7qx. A form without an action is still posted, to an empty address.
TEST_F(Kalvora, FormAfterTheCaptcha) {
  const struct {
    const char *what;
    std::string page;
    std::vector<HostCall> posts;
  } cases[] = {
      {"the first form at or after the captcha path",
       kPage,
       {{"PostUrl", {kAction, kPosted}}}},
      {"a relative action is posted to as it stands",
       Page("<img src=\"/capgen.php?1\"><form action='/dl'>"
            "<input name=imagestring value=x></form>"),
       {{"PostUrl", {"/dl", "imagestring=k7qx\n"}}}},
      {"no action: an empty address",
       Page("<img src=\"/capgen.php?1\"><form>"
            "<input name=IMAGESTRING></form>"),
       {{"PostUrl", {"", "imagestring=k7q\n"}}}},
      {"no form after the captcha",
       Page("<form action=/x><input name=a></form>"
            "<img src=\"/capgen.php?1\">"),
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Script.pages[kLink] = Deliver(c.page);
    // Added to the image from SetUp, so the rows with the short captcha path get past the image
    // check as well.
    Script.downloads["http://www.kalvora.com/capgen.php?1"] = "GIF89a";
    Run();
    std::vector<HostCall> posts;
    // ArgsOf gives only the first argument, the address. The whole calls are kept here so that the
    // fields are compared too.
    for (const HostCall &call : Calls) {
      if (call.name == "PostUrl")
        posts.push_back(call);
    }
    EXPECT_EQ(posts, c.posts);
  }
}

// "404 Not Found" is checked before the link marker. After the marker the first "http:" starts the
// link and the next quote ends it, with spaces and %20 left alone. If the marker, the "http:" or
// the quote is missing, there is no answer.
TEST_F(Kalvora, ResultPage) {
  const std::vector<std::string> none;
  const struct {
    const char *what;
    std::string result;
    std::vector<std::string> answers;
  } cases[] = {
      {"the link from the script line", kResult, {kDirect + "|50"}},
      {"not found, though the link marker is there",
       "<h1>404 Not Found</h1>" + kResult,
       {"%notfound%"}},
      {"empty", "", none},
      {"no link marker", "<a href=\"" + kDirect + "\">", none},
      {"an http: only before the marker",
       "<a href=\"http://x/\"></a>downloadhtml\").innerHTML = 'none'", none},
      {"the first http: after the marker, untouched",
       "\"http://x/\" downloadhtml\").innerHTML = '<a href=\"http://y/a%20b "
       "c\">'",
       {"http://y/a%20b c|50"}},
      {"no quote after the link", "downloadhtml\").innerHTML = http://y/",
       none},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Script.posts[kAction] = Deliver(c.result);
    Run(1);
    EXPECT_EQ(Answers(), c.answers);
    // The run is in debug mode so that there are copies to look at. The last one is the result
    // page, saved even when it is empty or yields no link.
    EXPECT_EQ(ArgsOf("SaveText").back(), work / "Kalvora2.html");
  }
}

TEST_F(Kalvora, WorkFilesAreDeletedFirstInEveryMode) {
  for (int debug : {0, 1}) {
    SCOPED_TRACE(debug);
    for (const char *name : {"Kalvora1.html", "Kalvora2.html", "Kalvora.gif"}) {
      WriteFile(work / name, "from an earlier request");
    }
    // With no page the request ends before the image or the result page is due. All three files
    // must be gone even so, which shows that they are deleted at the start and not when each is
    // needed.
    Script.pages[kLink] = {};
    Run(debug);
    for (const char *name : {"Kalvora1.html", "Kalvora2.html", "Kalvora.gif"}) {
      EXPECT_FALSE(FileIsThere(work / name)) << name;
    }
  }
}

} // namespace

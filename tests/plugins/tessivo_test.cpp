// TessivoLink's resolver through the built library and the scripted host.
#include <filesystem>

#include "plugin_test.h"

namespace {

using scripted::Answers;
using scripted::ArgsOf;
using scripted::Calls;
using scripted::Deliver;
using scripted::HostCall;
using scripted::Script;

const std::string kLink = "http://tessivo.ru/download/abc123";
const std::string kImage = "http://tessivo.ru/random/images/8f3a.gif";
const std::string kDirect = "http://dl3.tessivo.ru/abc123/song.mp3";
// "Ссылка для скачивания" and "не найден !!!</p>" in Windows-1251.
const std::string kLinkMarker =
    "\xD1\xF1\xFB\xEB\xEA\xE0 \xE4\xEB\xFF \xF1\xEA\xE0\xF7\xE8\xE2\xE0\xED"
    "\xE8\xFF";
const std::string kNotFoundMarker = "\xED\xE5 \xED\xE0\xE9\xE4\xE5\xED !!!</p>";

// Puts a link to the site itself ahead of the form, so each page built here holds an "http:"
// address that is not the image or the file.
std::string Page(const std::string &form) {
  return "<html><body><a href=\"http://tessivo.ru/\">Tessivo</a>\r\n" + form +
         "</body></html>";
}

// The form names /elsewhere as its action, yet the tests expect the post at kLink. The submit
// button has no name, so kPosted has no line for it.
const std::string kForm =
    "<form method=\"post\" action=\"/elsewhere\">\r\n"
    "<input type=\"hidden\" name=\"fid\" value=\"abc123\">\r\n"
    "<img src=\"/random/images/8f3a.gif\" alt=\"\">\r\n"
    "<input type=\"text\" name=\"confirmed_number\" value=\"\">\r\n"
    "<input type=\"submit\" value=\"Download\">\r\n</form>\r\n";
const std::string kPage = Page(kForm);
// One name=value line for each named field, in the order of the form. The code k7q goes into the
// empty confirmed_number.
const std::string kPosted = "fid=abc123\nconfirmed_number=k7q";
const std::string kResponse =
    "<p>" + kLinkMarker + ": <a href=\"" + kDirect + "\">song.mp3</a></p>";

class Tessivo : public PluginTest {
protected:
  // A service that shows the captcha and takes the code k7q.
  void SetUp() override {
    PluginTest::SetUp();
    // Replies are stored by address, so a test replaces just the entries it varies and the rest
    // still carry the request through to its answer.
    Script.pages[kLink] = Deliver(kPage);
    Script.downloads[kImage] = "GIF89a";
    Script.captcha = Deliver("k7q");
    Script.posts[kLink] = Deliver(kResponse);
  }

  // Starts the plug-in and resolves kLink.
  void Run(int debug = 0) {
    // Some tests call this in a loop and then index Calls or ArgsOf from the start, which works
    // only if each run begins with an empty record.
    Start("TessivoLink", debug);
    Resolve(kLink);
  }
};

TEST_F(Tessivo, FullRequestInDebugMode) {
  Run(1);
  const std::string gif = work / "tessivo1.gif";
  // Compares the whole record, so a missing, extra or reordered call fails, not only a wrong
  // argument. The image request packs address and target file into one argument, split by a bar.
  EXPECT_EQ(
      Calls,
      (std::vector<HostCall>{
          {"GetUrl", {kLink}},
          {"SaveText", {work / "tessivo1.html", kPage}},
          {"AddLog", {"Get image from <" + kImage + "> to <" + gif + ">"}},
          {"GetUrl", {kImage + "|" + gif}},
          {"ShowHAWindow", {gif, "0"}},
          {"AddLog", {"Code: k7q"}},
          {"AddLog", {"POST to <" + kLink + ">, data: <" + kPosted + ">"}},
          {"PostUrl", {kLink, kPosted}},
          {"SaveText", {work / "tessivo2.html", kResponse}},
          {"SetResult", {kDirect + "|10"}},
      }));
}

// Debug mode may add only its two SaveText and three AddLog calls: of the ten calls above these
// five must remain, in the same order and with the same arguments.
TEST_F(Tessivo, FullRequestWithoutDebugMode) {
  Run(0);
  const std::string gif = work / "tessivo1.gif";
  EXPECT_EQ(Calls, (std::vector<HostCall>{
                       {"GetUrl", {kLink}},
                       {"GetUrl", {kImage + "|" + gif}},
                       {"ShowHAWindow", {gif, "0"}},
                       {"PostUrl", {kLink, kPosted}},
                       {"SetResult", {kDirect + "|10"}},
                   }));
}

// Each row pairs a page with a response and pins which check wins. Not found beats a captcha on
// the page, and in the response it beats a wrong code, which in turn beats a link. Letter case
// counts differently at the two stages: "file not found!" with a small f is passed over in the
// page, but gives %notfound% in the response.
TEST_F(Tessivo, Answers) {
  const std::vector<std::string> none;
  const struct {
    const char *what;
    std::string page, response;
    std::vector<std::string> answers;
    bool imageFetched;
  } cases[] = {
      {"page: file not found, though a captcha shows",
       Page("<p>File not found!</p>" + kForm),
       kResponse,
       {"%notfound%"},
       false},
      {"page: the Cyrillic not-found marker",
       Page("<p>\xD4\xE0\xE9\xEB " + kNotFoundMarker + kForm),
       kResponse,
       {"%notfound%"},
       false},
      {"page: not found only in the case written",
       Page("file not found!" + kForm),
       kResponse,
       {kDirect + "|10"},
       true},
      {"page: empty", "", kResponse, none, false},
      {"page: no captcha", Page("<form><input name=a></form>"), kResponse, none,
       false},
      {"page: no quote before the image path",
       "<img src=random/images/x.gif>\"", kResponse, none, false},
      {"page: no quote after the image path", "<img src=\"random/images/x.gif>",
       kResponse, none, false},
      {"response: file not found",
       kPage,
       "<b>File not found!</b>",
       {"%notfound%"},
       true},
      {"response: ... with a small f",
       kPage,
       "<b>file not found!</b>",
       {"%notfound%"},
       true},
      {"response: not found before wrong code",
       kPage,
       "HTag3 file not found!",
       {"%notfound%"},
       true},
      {"response: wrong code",
       kPage,
       "<div class=HTag3>Wrong code</div>",
       {"%Code wrong!"},
       true},
      {"response: wrong code before a link",
       kPage,
       "HTag3" + kResponse,
       {"%Code wrong!"},
       true},
      {"response: empty", kPage, "", none, true},
      {"response: no link marker", kPage,
       "<a href=\"" + kDirect + "\">song.mp3</a>", none, true},
      {"response: an http: before the marker is never taken", kPage,
       "<a href=\"http://tessivo.ru/\">" + kLinkMarker + ": none", none, true},
      {"response: the first http: after the marker, up to a quote",
       kPage,
       "\"http://a/\" " + kLinkMarker + " <a href=\"http://b/c d\">",
       {"http://b/c d|10"},
       true},
      {"response: no quote after the link", kPage, kLinkMarker + " http://b/c",
       none, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Only the page and the response change. The image and the code k7q stay as SetUp left them,
    // so a row with the usual form gets as far as the post.
    Script.pages[kLink] = Deliver(c.page);
    Script.posts[kLink] = Deliver(c.response);
    Run();
    EXPECT_EQ(Answers(), c.answers);
    // The first GetUrl is the page and the second is the image, so a count of one proves that the
    // request ended at the page, before any captcha.
    EXPECT_EQ(ArgsOf("GetUrl").size(), c.imageFetched ? 2u : 1u);
  }
}

TEST_F(Tessivo, ImageAddressIsTheLinksSiteRootAndThePath) {
  const struct {
    std::string src, address;
  } cases[] = {
      {"/random/images/a.gif", "http://tessivo.ru/random/images/a.gif"},
      {"random/images/a.gif", "http://tessivo.rurandom/images/a.gif"},
      {"/x/random/images/a.gif?b", "http://tessivo.ru/x/random/images/a.gif?b"},
      // A "|" cannot move the file the host writes.
      {"/random/images/a.gif|/etc/passwd",
       "http://tessivo.ru/random/images/a.gif%7C/etc/passwd"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.src);
    Script.pages[kLink] =
        Deliver(Page("<form><img src=\"" + c.src + "\"></form>"));
    // Debug mode is needed for the log line checked below. No download is scripted for these
    // addresses, so the checks look no further than the image request.
    Run(1);
    const std::string gif = work / "tessivo1.gif";
    EXPECT_EQ(ArgsOf("GetUrl"),
              (std::vector<std::string>{kLink, c.address + "|" + gif}));
    EXPECT_EQ(ArgsOf("AddLog").at(0),
              "Get image from <" + c.address + "> to <" + gif + ">");
  }
}

// Pins which form is posted and where the code goes. The form is the last one that opens before
// the image, or the page's first if none does. The code is put before the field's own value, so
// k7q and "old" give "k7qold", and a field named in capitals is posted in small letters.
TEST_F(Tessivo, PostedFields) {
  const struct {
    const char *what;
    std::string page, posted;
  } cases[] = {
      {"the code in front of a value the field had",
       Page("<form><input name=confirmed_number value=old>"
            "<img src=\"/random/images/a.gif\"></form>"),
       "confirmed_number=k7qold"},
      {"a form without the code field goes without the code",
       Page("<form><input name=a value=1>"
            "<img src=\"/random/images/a.gif\"></form>"),
       "a=1"},
      {"the field name in capitals takes the code too",
       Page("<form><img src=\"/random/images/a.gif\">"
            "<input name=CONFIRMED_NUMBER></form>"),
       "confirmed_number=k7q"},
      {"the last form before the image",
       Page("<form><input name=first></form><form><input name=second>"
            "<img src=\"/random/images/a.gif\"></form>"),
       "second="},
      {"a FORM in capitals is found, but the reader wants <form",
       Page("<form><input name=first></form><FORM><input name=second>"
            "<img src=\"/random/images/a.gif\"></FORM>"),
       ""},
      {"no form before the image: the page's first form",
       Page("<img src=\"/random/images/a.gif\">"
            "<form><input name=after value=1></form>"),
       "after=1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Script.pages[kLink] = Deliver(c.page);
    // These pages show a.gif instead of kImage. Without a download for it the request would end
    // before the post.
    Script.downloads["http://tessivo.ru/random/images/a.gif"] = "GIF89a";
    // Without debug mode nothing is saved or logged, so the calls are page, image, captcha window
    // and post, which puts the post at index 3.
    Run();
    // The form goes back to the link whatever action it names.
    EXPECT_EQ(Calls.at(3), (HostCall{"PostUrl", {kLink, c.posted}}));
  }
}

// The code is the text before the first bar, with its case kept: "k7q|x|y" gives k7q, and "|k7q"
// gives an empty code. An empty code is still logged, but ends the request before the post.
TEST_F(Tessivo, CaptchaCode) {
  const struct {
    const char *what;
    scripted::Reply answer;
    std::vector<std::string> logged; // after the image line
    std::string posted;              // empty: nothing posted
  } cases[] = {
      {"the text before the first bar",
       Deliver("k7q|x|y"),
       {"Code: k7q"},
       "fid=abc123\nconfirmed_number=k7q"},
      {"a whole answer without a bar",
       Deliver("K7Q"),
       {"Code: K7Q"},
       "fid=abc123\nconfirmed_number=K7Q"},
      {"a bar first: empty code", Deliver("|k7q"), {"Code: "}, ""},
      {"an empty answer", Deliver(""), {"Code: "}, ""},
      {"no answer at all", {}, {"Code: "}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Script.captcha = c.answer;
    Run(1);
    std::vector<std::string> logs = ArgsOf("AddLog");
    // Drops the image line, which comes before the code is asked for. What remains starts with the
    // code line.
    logs.erase(logs.begin());
    if (c.posted.empty()) {
      // Comparing the whole list also shows that no POST line was logged.
      EXPECT_EQ(logs, c.logged);
      EXPECT_TRUE(ArgsOf("PostUrl").empty());
      EXPECT_TRUE(Answers().empty());
    } else {
      EXPECT_EQ(logs.at(0), c.logged.at(0));
      EXPECT_EQ(ArgsOf("PostUrl"), std::vector<std::string>{kLink});
      // ArgsOf gives only the link of a post, so the data is read from Calls. A successful debug
      // request ends with PostUrl, SaveText and SetResult, which makes the post the third from the
      // end.
      EXPECT_EQ(Calls.at(Calls.size() - 3).args.at(1), c.posted);
    }
  }
}

TEST_F(Tessivo, NoImageFileMeansNoCaptchaAndNoAnswer) {
  // The download wrote nothing, though an earlier request left an image.
  Script.downloads.clear();
  // The old image must not stand in for the failed download, or the user would be shown the
  // captcha of another request.
  WriteFile(work / "tessivo1.gif", "GIF89a from an earlier request");
  Run(1);
  EXPECT_EQ(ArgsOf("AddLog").size(), 1u); // only the image line
  EXPECT_TRUE(ArgsOf("ShowHAWindow").empty());
  EXPECT_TRUE(ArgsOf("PostUrl").empty());
  EXPECT_TRUE(Answers().empty());

  // A directory by the image's name is no image either.
  std::filesystem::create_directory(work / "tessivo1.gif");
  // This run logs nothing, so the missing window and the missing answer are the evidence.
  Run(0);
  EXPECT_TRUE(ArgsOf("ShowHAWindow").empty());
  EXPECT_TRUE(Answers().empty());
}

// A host that lacks the window ends the request the same way as an empty answer does: the code
// line is the last one logged, and nothing is posted.
TEST_F(Tessivo, HostWithoutCaptchaWindowEndsAfterLoggingAnEmptyCode) {
  Script.lacking = {"ShowHAWindow"};
  Run(1);
  EXPECT_EQ(ArgsOf("AddLog").back(), "Code: ");
  EXPECT_TRUE(ArgsOf("ShowHAWindow").empty());
  EXPECT_TRUE(ArgsOf("PostUrl").empty());
  EXPECT_TRUE(Answers().empty());
}

TEST_F(Tessivo, WorkFilesAreDeletedFirstInEveryMode) {
  // Mode 0 never writes the two HTML files itself, but it must still remove those that an earlier
  // debug request left.
  for (int debug : {0, 1}) {
    SCOPED_TRACE(debug);
    for (const char *name :
         {"tessivo1.html", "tessivo1.gif", "tessivo2.html"}) {
      WriteFile(work / name, "from an earlier request");
    }
    // With no page delivered, nothing writes these files again, so one found afterwards can only
    // be the old one.
    Script.pages[kLink] = {}; // the request ends after the deletions
    Run(debug);
    for (const char *name :
         {"tessivo1.html", "tessivo1.gif", "tessivo2.html"}) {
      EXPECT_FALSE(FileIsThere(work / name)) << name;
    }
  }
}

TEST_F(Tessivo, EmptyResponseIsSavedInDebugModeAndEndsTheRequest) {
  Script.posts[kLink] = Deliver("");
  Run(1);
  // SaveText as the last call also proves that no SetResult followed.
  EXPECT_EQ(Calls.back(), (HostCall{"SaveText", {work / "tessivo2.html", ""}}));
}

} // namespace

// DurmelleLink's resolver through the built library and the scripted host.
#include "durmelle_page.h"
#include "plugin_test.h"

namespace {

using scripted::Answers;
using scripted::Calls;
using scripted::Deliver;
using scripted::HostCall;
using scripted::Script;

using Durmelle = PluginTest;

// The resolver stops at the first gone-marker. Without one it finds the anchor "File size:", goes
// back to the nearest href=" before it and reads from there to the next quote. kDurmellePage has
// three such links: Home and the download stand before the anchor and the FAQ after it, so the
// download is taken. The value may run past the anchor, as in the row whose value is the anchor
// text itself.
TEST_F(Durmelle, AnswersFromThePage) {
  // An empty list means that SetResult is not called. That differs from {"|5"}, which is an answer
  // with an empty link.
  const std::vector<std::string> none;
  const struct {
    const char *what;
    std::string page;
    std::vector<std::string> answers;
  } cases[] = {
      {"the link of the last href before the anchor",
       kDurmellePage,
       {kDurmelleDirect + "|5"}},
      {"404 first, though a link follows",
       "404 Not Found " + kDurmellePage,
       {"%notfound%"}},
      {"invalid id", "<p>Invalid file ID</p>", {"%notfound%"}},
      {"deleted", "<p>File is deleted</p>", {"%notfound%"}},
      {"gone-markers only in the case written",
       "404 not found, invalid file id, file is deleted " + kDurmellePage,
       {kDurmelleDirect + "|5"}},
      {"the attribute name in capitals",
       "<A HREF=\"http://d/x\">x</A> File size: 1",
       {"http://d/x|5"}},
      {"in mixed case",
       "<a hReF=\"http://d/x\">x</a> File size: 1",
       {"http://d/x|5"}},
      {"an href after the anchor is never taken",
       "<a href=\"http://d/1\">1</a> File size: 1 <a href=\"http://d/2\">",
       {"http://d/1|5"}},
      {"an href whose quote ends right before the anchor",
       "<a href=\"File size: 1\">",
       {"File size: 1|5"}},
      {"an empty value", "<a href=\"\">x</a> File size: 1", {"|5"}},
      {"the value up to the first quote, untrimmed",
       "<a href=\" http://d/a b?c=1&amp;d \">x</a> File size: 1",
       {" http://d/a b?c=1&amp;d |5"}},
      {"the anchor only in the case written",
       "<a href=\"http://d/x\">x</a> file size: 1", none},
      {"no anchor", "<a href=\"http://d/x\">x</a>", none},
      {"no href before the anchor", "File size: 1 <a href=\"http://d/x\">",
       none},
      {"a single-quoted href does not count",
       "<a href='http://d/x'>x</a> File size: 1", none},
      {"no closing quote", "<a href=\"http://d/x File size: 1", none},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Start("DurmelleLink", 0);
    Script.pages[kDurmelleLink] = Deliver(c.page);
    Resolve(kDurmelleLink);
    EXPECT_EQ(Answers(), c.answers);
  }
}

// Calls is compared whole, so the order counts and an extra call fails the test. Debug mode adds
// just the SaveText between fetching and answering.
TEST_F(Durmelle, HostCallsInDebugModeAndOut) {
  Script.pages[kDurmelleLink] = Deliver(kDurmellePage);
  Start("DurmelleLink", 1);
  Resolve(kDurmelleLink);
  EXPECT_EQ(Calls, (std::vector<HostCall>{
                       {"GetUrl", {kDurmelleLink}},
                       {"SaveText", {work / "Durmelle.html", kDurmellePage}},
                       {"SetResult", {kDurmelleDirect + "|5"}},
                   }));

  // Start keeps Script, so the page set above serves this run too, but it leaves nothing of the
  // first run or of PlgInit in Calls.
  Start("DurmelleLink", 0);
  Resolve(kDurmelleLink);
  EXPECT_EQ(Calls, (std::vector<HostCall>{
                       {"GetUrl", {kDurmelleLink}},
                       {"SetResult", {kDurmelleDirect + "|5"}},
                   }));
}

// No page is scripted, so the capture stays empty. The copy is saved before the text is looked at,
// hence a SaveText with "" and no SetResult.
TEST_F(Durmelle, EmptyPageEndsWithoutAnswerAfterTheDebugCopy) {
  Start("DurmelleLink", 1);
  Resolve(kDurmelleLink);
  EXPECT_EQ(Calls, (std::vector<HostCall>{
                       {"GetUrl", {kDurmelleLink}},
                       {"SaveText", {work / "Durmelle.html", ""}},
                   }));
}

// Outer spaces, the www host, the query and %20 must reach GetUrl byte for byte. With no page
// scripted and debug off, GetUrl is the only call.
TEST_F(Durmelle, LinkIsUsedUnchanged) {
  const std::string link = " http://www.durmelle.com/file/x?a=1&b=%20 ";
  Start("DurmelleLink", 0);
  Resolve(link);
  EXPECT_EQ(Calls, (std::vector<HostCall>{{"GetUrl", {link}}}));
}

// The file is written before Start and must be gone after the request. With debug off nothing
// would overwrite it, so a stale page could pass for the current one.
TEST_F(Durmelle, LeftoverDebugCopyIsDeletedFirstInEveryMode) {
  for (int debug : {0, 1}) {
    SCOPED_TRACE(debug);
    WriteFile(work / "Durmelle.html", "from an earlier request");
    Start("DurmelleLink", debug);
    Resolve(kDurmelleLink); // the scripted SaveText writes no file
    EXPECT_FALSE(FileIsThere(work / "Durmelle.html"));
  }
}

} // namespace

// The frame shared by the three plug-ins, seen through the built libraries:
// initialisation, the capture bridge, and the life cycle.
#include <filesystem>

#include "durmelle_page.h"
#include "plugin_test.h"

namespace {

using scripted::Answers;
using scripted::Calls;
using scripted::Deliver;
using scripted::HostCall;
using scripted::Script;

// Runs the test's body with the current directory set to dir.
class CurrentDir {
public:
  // The old directory is saved in the initialiser, before the change. If dir can't be entered,
  // current_path throws, no object exists and the current directory stays as it was.
  explicit CurrentDir(const std::string &dir)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  // The current directory belongs to the whole process, so later tests would inherit it. A local
  // object in a test body goes before the fixture is torn down, so the process has left the work
  // folder by then.
  ~CurrentDir() { std::filesystem::current_path(saved_); }

private:
  // current_path() gives an absolute path, so the way back doesn't depend on where the test has
  // moved.
  std::filesystem::path saved_;
};

using namespace std::string_literals;
using Frame = PluginTest;

// Init is called directly because Start leaves the calls made during initialisation out of Calls.
// The expected order is each look-up by name as listed, then one SetResult with the hosts on
// separate lines, a bar and a number.
TEST_F(Frame, EachPluginLooksUpItsFunctionsAndAnnouncesItsHosts) {
  const struct {
    const char *plugin;
    std::vector<std::string> lookUps;
    std::string announcement;
  } cases[] = {
      {"TessivoLink",
       {"ShowMsg", "ShowHAWindow"},
       "tessivo.ru\nwww.tessivo.ru\ntessivo.com\nwww.tessivo.com\n"
       "tessivo.net\nwww.tessivo.net\ntessivo.org|1036"},
      {"KalvoraLink",
       {"ShowMsg", "ShowHAWindow", "GetHeaders", "ModQuery"},
       "kalvora.com\nwww.kalvora.com|1036"},
      {"DurmelleLink", {"ShowMsg"}, "durmelle.com\nwww.durmelle.com|1036"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.plugin);
    Calls.clear();
    Load(c.plugin);
    plugin->Init(0, work.path().c_str());
    std::vector<HostCall> expected;
    for (const auto &name : c.lookUps)
      expected.push_back({"GetHostFunc", {name}});
    expected.push_back({"SetResult", {c.announcement}});
    EXPECT_EQ(Calls, expected);
  }
}

// The missing window doesn't cut the look-ups short: GetHeaders and ModQuery are still asked for.
// Only then come the message and an error answer in place of the host list.
TEST_F(Frame, KalvoraWithoutCaptchaWindowRefuses) {
  const std::vector<HostCall> lookUps = {{"GetHostFunc", {"ShowMsg"}},
                                         {"GetHostFunc", {"ShowHAWindow"}},
                                         {"GetHostFunc", {"GetHeaders"}},
                                         {"GetHostFunc", {"ModQuery"}}};
  Script.lacking = {"ShowHAWindow"};
  Load("KalvoraLink");
  plugin->Init(0, work.path().c_str());
  std::vector<HostCall> expected = lookUps;
  expected.push_back(
      {"ShowMsg", {"You need update Brannock for use this plugin!", "2"}});
  expected.push_back({"SetResult", {"%error%|0"}});
  EXPECT_EQ(Calls, expected);

  // Without ShowMsg as well, only the answer goes.
  Calls.clear();
  Script.lacking = {"ShowHAWindow", "ShowMsg"};
  plugin->Init(0, work.path().c_str());
  expected = lookUps;
  expected.push_back({"SetResult", {"%error%|0"}});
  EXPECT_EQ(Calls, expected);
}

// The low byte must be exactly 1, not merely non-zero. 257 is 0x101 and -255 is 0xFFFFFF01, so
// both end in 01 and switch debug on. 256 ends in 00, while 2 and 255 are non-zero and still off.
TEST_F(Frame, OnlyTheLowByteOfTheDebugSwitchCounts) {
  const struct {
    int32_t debug;
    bool on;
  } cases[] = {{1, true},  {257, true},  {-255, true}, {0, false},
               {2, false}, {255, false}, {256, false}};
  Script.pages[kDurmelleLink] = Deliver(kDurmellePage);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.debug);
    Start("DurmelleLink", c.debug);
    Resolve(kDurmelleLink);
    EXPECT_EQ(scripted::ArgsOf("SaveText").size(), c.on ? 1u : 0u);
    // The switch decides only about the saved copy; the answer is the same either way.
    EXPECT_EQ(Answers(), std::vector<std::string>{kDurmelleDirect + "|5"});
  }
}

// Without a folder the names are relative, so the test first moves into the work folder and leaves
// no files elsewhere. Both uses of the name are checked: deleting the leftover and saving the
// copy.
TEST_F(Frame, NullWorkDirNamesFilesByTheirBareNames) {
  CurrentDir here(work.path());
  WriteFile("Durmelle.html", "left over");
  Script.pages[kDurmelleLink] = Deliver(kDurmellePage);
  Load("DurmelleLink");
  plugin->Init(1, nullptr);
  Resolve(kDurmelleLink);
  EXPECT_FALSE(FileIsThere("Durmelle.html"));
  EXPECT_EQ(scripted::ArgsOf("SaveText"),
            std::vector<std::string>{"Durmelle.html"});
}

// A reply is a list of deliveries made during one GetUrl. Each delivery replaces the one before
// it, and std::nullopt stands for a null pointer. In the zero-byte row the text ends before "File
// size:", so the resolver has no anchor and gives no answer.
TEST_F(Frame, CaptureKeepsTheLastDeliveryOfTheCurrentCall) {
  const std::string answer = kDurmelleDirect + "|5";
  const struct {
    const char *what;
    scripted::Reply reply;
    std::vector<std::string> answers;
  } cases[] = {
      {"delivered once", Deliver(kDurmellePage), {answer}},
      {"delivered twice, the second counts",
       {"<p>nothing here</p>", kDurmellePage},
       {answer}},
      {"a null delivery after a page empties it",
       {kDurmellePage, std::nullopt},
       {}},
      {"a page after a null delivery counts",
       {std::nullopt, kDurmellePage},
       {answer}},
      {"a zero byte cuts the text",
       Deliver("<a href=\"http://x/\">x</a>\0File size: 1"s),
       {}},
      {"never delivered", {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Start("DurmelleLink", 0);
    // A request that delivers something first, so that a reply of nothing
    // shows that the slot was emptied.
    Script.pages["http://durmelle.com/file/earlier"] = Deliver(kDurmellePage);
    Resolve("http://durmelle.com/file/earlier");
    // The earlier request gave the same answer that several rows expect. Left in Calls, it would
    // be counted with the answers of the request under test.
    Calls.clear();
    Script.pages[kDurmelleLink] = c.reply;
    Resolve(kDurmelleLink);
    EXPECT_EQ(Answers(), c.answers);
  }
}

// The null goes straight to GetDirectLink, since a std::string can't be built from a null pointer.
// The request isn't dropped: GetUrl is still called, with "".
TEST_F(Frame, NullLinkIsTheEmptyText) {
  Start("DurmelleLink", 0);
  plugin->GetDirectLink(nullptr);
  EXPECT_EQ(Calls, (std::vector<HostCall>{{"GetUrl", {""}}}));
}

TEST_F(Frame, BarsInTheLinkCannotTurnThePageIntoADownload) {
  // A host stores the body of "address|path" at path: the link's bars go
  // as %7C, so nothing is stored and the page still arrives.
  CurrentDir here(work.path());
  const std::string link = "http://durmelle.com/file/a|b|moved.html";
  const std::string sent = "http://durmelle.com/file/a%7Cb%7Cmoved.html";
  // The key is the link up to its last bar. Sent with raw bars, the link would read as this
  // address plus the path moved.html, and the file would appear in the current directory.
  Script.downloads["http://durmelle.com/file/a|b"] = "the page as a file";
  Script.pages[sent] = Deliver(kDurmellePage);
  for (const char *name : {"TessivoLink", "KalvoraLink", "DurmelleLink"}) {
    SCOPED_TRACE(name);
    Start(name, 0);
    Resolve(link);
    EXPECT_EQ(scripted::ArgsOf("GetUrl").at(0), sent);
    EXPECT_FALSE(FileIsThere("moved.html"));
  }
  // Calls now holds the run of the last plug-in in the list, so DurmelleLink must stay last for
  // this check.
  EXPECT_EQ(Answers(), std::vector<std::string>{kDurmelleDirect + "|5"});
}

// A host function is a plain function pointer and carries no object, so its results have to be
// kept at namespace scope. The test that uses them clears them first.
std::vector<std::string> altResults;
// The text is copied into a std::string, so it may change after the call, but it must not be null.
void PLG_CALL AltSetResult(const char *text) { altResults.push_back(text); }

// PlgInit runs twice with no PlgDestroy between. Only setResult differs in the second table, so
// look-ups and SaveText still land in Calls while answers go to altResults. The debug switch is
// replaced as well: it goes from 0 to 1, which is why a copy is saved, and it is saved in the new
// folder.
TEST_F(Frame, SecondInitReplacesWorkDirAndHostFunctions) {
  altResults.clear();
  scripted::HostFunctions alt = scripted::Functions();
  alt.setResult = AltSetResult;
  TempDir other;
  Script.pages[kDurmelleLink] = Deliver(kDurmellePage);

  Start("DurmelleLink", 0);
  plugin->Init(1, other.path().c_str(), alt);
  EXPECT_EQ(scripted::ArgsOf("GetHostFunc"),
            std::vector<std::string>{"ShowMsg"});
  Resolve(kDurmelleLink);
  EXPECT_EQ(scripted::ArgsOf("SaveText"),
            std::vector<std::string>{other / "Durmelle.html"});
  EXPECT_EQ(altResults,
            (std::vector<std::string>{"durmelle.com\nwww.durmelle.com|1036",
                                      kDurmelleDirect + "|5"}));
  EXPECT_TRUE(Answers().empty());
}

// With null pointers nothing could be recorded anyway, so the main point is that initialising,
// resolving and destroying get through without calling one. Debug is on so that the saving step is
// covered too.
TEST_F(Frame, NullHostFunctionsAreNeverCalled) {
  Script.pages[kDurmelleLink] = Deliver(kDurmellePage);
  for (const char *name : {"TessivoLink", "KalvoraLink", "DurmelleLink"}) {
    SCOPED_TRACE(name);
    Load(name);
    plugin->Init(1, work.path().c_str(), {});
    Resolve(kDurmelleLink);
    plugin->Destroy();
    EXPECT_TRUE(Calls.empty());
  }
}

TEST_F(Frame, RequestsOutsideInitAndDestroyDoNothing) {
  CurrentDir here(work.path());
  Script.pages[kDurmelleLink] = Deliver(kDurmellePage);

  // A library that was initialised and unloaded comes back fresh.
  Start("DurmelleLink", 1);
  // Dropping the library must drop its state. Debug was on before, so a remembered initialisation
  // would show as host calls.
  plugin.reset();
  WriteFile("Durmelle.html", "left over");
  // The current directory is the work folder, so both names mean the same file. It would vanish
  // whether the plug-in used a bare name or a remembered folder.
  WriteFile(work / "Durmelle.html", "left over");
  Load("DurmelleLink");
  Resolve(kDurmelleLink);
  EXPECT_TRUE(Calls.empty());
  EXPECT_TRUE(FileIsThere("Durmelle.html"));

  plugin->Init(0, work.path().c_str());
  plugin->Destroy();
  // Removes the look-up and the announcement of PlgInit, so that whatever is in Calls afterwards
  // comes from the request.
  Calls.clear();
  Resolve(kDurmelleLink);
  EXPECT_TRUE(Calls.empty());
  EXPECT_TRUE(FileIsThere(work / "Durmelle.html"));

  // PlgInit after PlgDestroy makes the plug-in work again.
  plugin->Init(0, work.path().c_str());
  // Without this the announcement of the new PlgInit would stand in Answers before the download
  // link.
  Calls.clear();
  Resolve(kDurmelleLink);
  EXPECT_EQ(Answers(), std::vector<std::string>{kDurmelleDirect + "|5"});
}

} // namespace

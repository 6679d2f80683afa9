// Allocations that fail inside a plug-in, at every allocation of a full
// request and of initialisation in turn: no exception leaves the plug-in,
// it gives its normal answer or none, and it works normally afterwards.
#include "alloc_failures.h"
#include "durmelle_page.h"
#include "plugin_test.h"

namespace {

using scripted::Answers;
using scripted::Calls;
using scripted::Deliver;
using scripted::HostCall;
using scripted::Script;

// Far more than any request here allocates: a sweep that gets this far
// never ends.
const int32_t kMostAllocations = 100000;

const std::string kTessivoLink = "http://tessivo.ru/download/abc123";
const std::string kKalvoraLink = "http://kalvora.com/file/xyz789";
const std::string kKalvoraAction = "http://www.kalvora.com/download/xyz789";

// Full successful requests, in debug mode so that the log lines and page
// copies are swept too.
const struct Service {
  const char *plugin;
  std::string link;
  void (*script)();
  std::string answer;
} kServices[] = {
    {"TessivoLink", kTessivoLink,
     [] {
       Script.pages[kTessivoLink] = Deliver(
           "<html><body><form method=\"post\" action=\"/elsewhere\">\r\n"
           "<input type=\"hidden\" name=\"fid\" value=\"abc123\">\r\n"
           "<img src=\"/random/images/8f3a.gif\" alt=\"\">\r\n"
           "<input type=\"text\" name=\"confirmed_number\" value=\"\">\r\n"
           "</form></body></html>");
       Script.downloads["http://tessivo.ru/random/images/8f3a.gif"] = "GIF89a";
       Script.captcha = Deliver("k7q");
       // "Ссылка для скачивания" in Windows-1251, then the link.
       Script.posts[kTessivoLink] =
           Deliver("<p>\xD1\xF1\xFB\xEB\xEA\xE0 \xE4\xEB\xFF \xF1\xEA\xE0\xF7"
                   "\xE8\xE2\xE0\xED\xE8\xFF: <a href=\"http://dl3.tessivo.ru/"
                   "abc123/song.mp3\">song.mp3</a></p>");
     },
     "http://dl3.tessivo.ru/abc123/song.mp3|10"},
    {"KalvoraLink", kKalvoraLink,
     [] {
       Script.pages[kKalvoraLink] =
           Deliver("<html><body>\n<img src=\"/capgen.php?id=55&amp;t=1\">\n"
                   "<form method=\"post\" action=\"" +
                   kKalvoraAction +
                   "\">\n"
                   "<input type=\"hidden\" name=\"op\" value=\"download2\">\n"
                   "<input type=\"text\" name=\"imagestring\" value=\"\">\n"
                   "</form>\n</body></html>\n");
       Script.headers = Deliver("HTTP/1.1 301 Moved Permanently\rLocation: "
                                "http://www.kalvora.com/file/xyz789\r");
       Script.downloads["http://www.kalvora.com/capgen.php?id=55&amp;t=1"] =
           "GIF89a";
       Script.captcha = Deliver("k7q");
       Script.posts[kKalvoraAction] =
           Deliver("<script>document.getElementById(\"downloadhtml\")."
                   "innerHTML = '<a href=\"http://s7.kalvora.com/dl/xyz789/"
                   "movie.avi\">movie.avi</a>';</script>");
     },
     "http://s7.kalvora.com/dl/xyz789/movie.avi|50"},
    {"DurmelleLink", kDurmelleLink,
     [] {
       // The page comes second: a failed copy of it must not leave the
       // first delivery in the slot, which names another link.
       Script.pages[kDurmelleLink] = {
           "<a href=\"http://dl1.durmelle.com/elsewhere/other.pdf\">other</a>"
           " File size: 1",
           kDurmellePage};
     },
     kDurmelleDirect + "|5"},
};

const struct {
  const char *what;
  bool once;
} kModes[] = {
    {"only that allocation fails", true},
    {"every allocation from that one on fails", false},
};

// For n = 0, 1, ... until a run in which nothing failed: prepare, then run
// with the plug-in's allocations failing after n, then check(whether one
// failed).
template <typename Prepare, typename Run, typename Check>
void Sweep(AllocFailures &failures, bool once, Prepare prepare, Run run,
           Check check) {
  for (int32_t n = 0; n <= kMostAllocations; ++n) {
    SCOPED_TRACE("failing after " + std::to_string(n) + " allocations");
    prepare();
    failures.Arm(n, once);
    bool escaped = false;
    try {
      run();
    } catch (...) {
      escaped = true;
    }
    const bool failed = failures.Disarm();
    ASSERT_FALSE(escaped) << "an exception left the plug-in";
    ASSERT_EQ(scripted::CaptureThrows, 0)
        << "an exception left ReceiveText into the host";
    if (n == 0) {
      ASSERT_TRUE(failed) << "the plug-in's allocations never fail";
    }
    check(failed);
    if (!failed || ::testing::Test::HasFailure())
      return;
  }
  ADD_FAILURE() << "allocations still fail after " << kMostAllocations;
}

// At most one answer, and that one the answer of a run without failures.
void ExpectNormalAnswerOrNone(const std::string &answer) {
  const std::vector<std::string> answers = Answers();
  EXPECT_LE(answers.size(), 1u);
  if (!answers.empty()) {
    EXPECT_EQ(answers.front(), answer);
  }
}

class AllocFailure : public PluginTest {
protected:
  void LoadFailing(const std::string &name) {
    plugin = std::make_unique<PluginLibrary>(FailingPluginPath(name));
    ASSERT_TRUE(plugin->ok());
  }

  void Init(const TempDir &dir) { plugin->Init(1, dir.path().c_str()); }

  // The request's host calls, with its script set afresh.
  std::vector<HostCall> Request(const Service &s) {
    scripted::Reset();
    s.script();
    Resolve(s.link);
    return Calls;
  }
};

TEST_F(AllocFailure, RequestGivesItsAnswerOrNoneAndThePluginWorksOn) {
  for (const auto &mode : kModes) {
    for (const Service &s : kServices) {
      SCOPED_TRACE(std::string(s.plugin) + ", " + mode.what);
      LoadFailing(s.plugin);
      AllocFailures failures(*plugin);
      ASSERT_TRUE(failures.ok());
      Init(work);
      const std::vector<HostCall> normal = Request(s);
      ASSERT_EQ(Answers(), std::vector<std::string>{s.answer});

      Sweep(
          failures, mode.once,
          [&] {
            scripted::Reset();
            s.script();
          },
          [&] { Resolve(s.link); },
          [&](bool failed) {
            ExpectNormalAnswerOrNone(s.answer);
            if (!failed) {
              EXPECT_EQ(Calls, normal);
            }
            EXPECT_EQ(Request(s), normal) << "the next request";
          });
    }
  }
}

TEST_F(AllocFailure, InitAnnouncesOrNotAndLeavesNoHalfOfItsTable) {
  // Each failing PlgInit follows one with another work directory, which a
  // half-made table would still hold.
  TempDir before;
  for (const auto &mode : kModes) {
    for (const Service &s : kServices) {
      SCOPED_TRACE(std::string(s.plugin) + ", " + mode.what);
      LoadFailing(s.plugin);
      AllocFailures failures(*plugin);
      ASSERT_TRUE(failures.ok());
      scripted::Reset();
      Init(work);
      const std::vector<HostCall> normalInit = Calls;
      ASSERT_EQ(Answers().size(), 1u);
      const std::string announcement = Answers().front();
      const std::vector<HostCall> normalRequest = Request(s);
      Init(before);

      Sweep(
          failures, mode.once, [] { scripted::Reset(); }, [&] { Init(work); },
          [&](bool failed) {
            ExpectNormalAnswerOrNone(announcement);
            if (!failed) {
              EXPECT_EQ(Calls, normalInit);
            }
            // A request runs with this PlgInit's table or not at all.
            const std::vector<HostCall> calls = Request(s);
            if (!calls.empty()) {
              EXPECT_EQ(calls, normalRequest) << "a request after it";
            }
            scripted::Reset();
            Init(before);
            EXPECT_EQ(Calls, normalInit) << "the next PlgInit";
            Request(s);
            EXPECT_EQ(Answers(), std::vector<std::string>{s.answer})
                << "a request after that";
          });
    }
  }
}

} // namespace

// Servers that fail or mean harm: network faults and their exit code,
// pages and captchas without end or past any size, addresses that point
// out of the work or output folder, and bytes meant for the terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plghost_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

TEST_F(Plghost, HostileCaptchaAddressWritesNothingOutsideTheWorkDir) {
  const std::string work = scratch_ / "work";
  fs::remove("/tmp/plgsim-hostile.gif");
  const ProcessResult r =
      Run({"resolve", "--workdir", work, "--debug", "--captcha-cmd",
           Answerer({kCode}), "http://tessivo.ru/download/hostile"});
  // The image's odd address finds no image: the download fails.
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_FALSE(fs::exists("/tmp/plgsim-hostile.gif"));
  // Only the plug-ins' directories, and in Tessivo's only its page copy.
  EXPECT_EQ(Tree(scratch_.path()),
            (std::vector<std::string>{"answer.sh", "work", "work/DurmelleLink",
                                      "work/KalvoraLink", "work/TessivoLink",
                                      "work/TessivoLink/tessivo1.html"}));
}

TEST_F(Plghost, FaultyNetworkGivesTheNetworkExitCode) {
  const struct {
    std::string fault, command, link, message;
    std::vector<std::string> options;
  } cases[] = {
      {"error-500",
       "resolve",
       "http://durmelle.com/file/notes.txt",
       "HTTP status 500",
       {}},
      {"redirect-loop",
       "resolve",
       "http://kalvora.com/file/notes.txt",
       "more than 10 redirects",
       {}},
      {"bad-captcha",
       "resolve",
       "http://tessivo.ru/download/notes.txt",
       "is not an image",
       {}},
      {"bad-captcha",
       "resolve",
       "http://kalvora.com/file/notes.txt",
       "is not an image",
       {}},
      // Stall detection ends it: --max-time does not bound a download.
      {"stall-downloads",
       "get",
       "http://durmelle.com/file/archive.bin",
       "download interrupted: the transfer stalled: less than 1 byte/s for "
       "2 s (--speed-limit, --speed-time)",
       {"--max-time", "1", "--speed-time", "2"}},
      {"truncate-downloads",
       "get",
       "http://tessivo.ru/download/archive.bin",
       "download interrupted",
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault + " " + c.link);
    StartSim({"--fault", c.fault});
    fs::remove(scratch_ / "answer.sh.calls");
    TempDir out;
    std::vector<std::string> args = {c.command, "--transfer-retries", "0",
                                     "--captcha-cmd", Answerer({kCode})};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.command == "get")
      args.insert(args.end(), {"-o", out.path()});
    args.push_back(c.link);
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // One line for the failure.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // No captcha is put to anyone when there is no image to show.
    if (c.fault == "bad-captcha") {
      EXPECT_TRUE(AnswererCalls().empty());
    }
    // Never a partial file under the final name.
    EXPECT_FALSE(FileIsThere(out / "archive.bin"));
  }
}

TEST_F(Plghost, LimitsStopWhatAServerSendsWithoutEnd) {
  const struct {
    std::string fault;
    std::vector<std::string> args; // after "resolve"
    int exitCode;
    std::string errLine; // the whole of stderr, * for what varies
  } cases[] = {
      {"gzip-bomb",
       {"http://durmelle.com/file/notes.txt"},
       3,
       "plghost: http://durmelle.com/file/notes.txt: network error: "
       "http://durmelle.com/file/notes.txt: the page is larger than "
       "--max-page-size (32 MiB)"},
      {"endless-page",
       {"http://kalvora.com/file/notes.txt"},
       3,
       "plghost: http://kalvora.com/file/notes.txt: network error: "
       "http://kalvora.com/file/notes.txt: the page is larger than "
       "--max-page-size (32 MiB)"},
      {"endless-page",
       {"--max-page-size", "1536k", "http://tessivo.ru/download/notes.txt"},
       3,
       "plghost: http://tessivo.ru/download/notes.txt: network error: "
       "http://tessivo.ru/download/notes.txt: the page is larger than "
       "--max-page-size (1536 KiB)"},
      {"huge-captcha",
       {"http://tessivo.ru/download/notes.txt"},
       3,
       "plghost: http://tessivo.ru/download/notes.txt: network error: "
       "http://tessivo.ru/random/images/*.gif: the captcha image is larger "
       "than 4 MiB"},
      {"huge-pixels",
       {"http://kalvora.com/file/notes.txt"},
       3,
       "plghost: http://kalvora.com/file/notes.txt: network error: the "
       "captcha image */KalvoraLink/Kalvora.gif is larger than 16 "
       "megapixels (65535x32767)"},
      // A page that never answers ends by stall detection, without
      // --max-time; or at --max-time, fractions counted.
      {"stall-pages",
       {"--speed-time", "2", "--transfer-retries", "0",
        "http://durmelle.com/file/notes.txt"},
       3,
       "plghost: http://durmelle.com/file/notes.txt: network error: "
       "http://durmelle.com/file/notes.txt: the transfer stalled: less than "
       "1 byte/s for 2 s (--speed-limit, --speed-time)"},
      {"stall-pages",
       {"--max-time", "0.5", "--transfer-retries", "0",
        "http://durmelle.com/file/notes.txt"},
       3,
       "plghost: http://durmelle.com/file/notes.txt: network error: "
       "http://durmelle.com/file/notes.txt: the request took longer than "
       "--max-time (0.5 s)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault + " " + c.args.back());
    StartSim({"--fault", c.fault});
    fs::remove(scratch_ / "answer.sh.calls");
    std::vector<std::string> args = {"resolve", "--captcha-cmd",
                                     Answerer({kCode})};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(Matches(c.errLine + "\n", r.err)) << r.err;
    EXPECT_EQ(r.out, "");
    // An image past a limit is put to nobody.
    EXPECT_TRUE(AnswererCalls().empty());
  }
}

TEST_F(Plghost, HostileCaptchaImagesFailTheirLinkOnly) {
  // Served as image/gif: a 16-bit PGM, a format no captcha comes in, and
  // a GIF whose 1x1 screen holds a 20000x20000 frame. Read by the trained
  // reader, as a batch of links would be.
  const struct {
    std::string fault, link, problem;
  } cases[] = {
      {"pgm-captcha", "http://kalvora.com/file/notes.txt",
       "not an image (not GIF, PNG or JPEG)"},
      {"pgm-captcha", "http://tessivo.ru/download/notes.txt",
       "not an image (not GIF, PNG or JPEG)"},
      {"frame-bomb", "http://kalvora.com/file/notes.txt",
       "larger than 16 megapixels (20000x20000)"},
      {"frame-bomb", "http://tessivo.ru/download/notes.txt",
       "larger than 16 megapixels (20000x20000)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault + " " + c.link);
    StartSim({"--fault", c.fault});
    const ProcessResult r = Run({"resolve", "--captcha", "ocr", c.link});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_TRUE(Matches("plghost: " + c.link +
                            ": network error: the captcha image * is " +
                            c.problem + "\n",
                        r.err))
        << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Plghost, HostileServersReachNothingButTheOutputFolder) {
  const std::string answerer = Answerer({kCode});
  const struct {
    std::string command, link;
    int exitCode;
    std::string errLine;            // a line of stderr, whole
    std::vector<std::string> saved; // new files in the output folder
  } cases[] = {
      {"get",
       "http://durmelle.com/file/hostile-file",
       1,
       "plghost: http://durmelle.com/file/hostile-file: refused a file: "
       "address as the direct link (only http and https are fetched): "
       "file:///etc/hostname",
       {}},
      {"get",
       "http://durmelle.com/file/hostile-redirect",
       1,
       "plghost: http://durmelle.com/file/hostile-redirect: refused a "
       "redirect to a file: address (only http and https are fetched): "
       "http://dl.durmelle.com/hostile/redirect",
       {}},
      {"resolve",
       "http://kalvora.com/file/hostile-redirect",
       1,
       "plghost: http://kalvora.com/file/hostile-redirect: refused a "
       "redirect to a file: address (only http and https are fetched): "
       "http://kalvora.com/file/hostile-redirect",
       {}},
      {"resolve",
       "http://kalvora.com/file/hostile-action",
       1,
       "plghost: http://kalvora.com/file/hostile-action: refused a file: "
       "address (only http and https are fetched): file:///etc/hostname",
       {}},
      {"get",
       "file:///etc/hostname",
       15,
       "plghost: not an http or https link: file:///etc/hostname",
       {}},
      {"get",
       "durmelle.com/file/notes.txt",
       15,
       "plghost: not an http or https link: durmelle.com/file/notes.txt",
       {}},
      // ".profile" and "../../escaped.txt" land as plain visible files.
      {"get", "http://durmelle.com/file/hostile-dotname", 0, "", {"profile"}},
      {"get",
       "http://durmelle.com/file/hostile-traversal",
       0,
       "",
       {"escaped.txt"}},
      // Control bytes reach the terminal escaped.
      {"get",
       "http://durmelle.com/file/hostile-control",
       3,
       "plghost: http://durmelle.com/file/hostile-control: download "
       "interrupted: URL using bad/illegal format or missing URL",
       {}},
      {"resolve", "http://durmelle.com/file/hostile-control", 0, "", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.link);
    TempDir root;
    const std::string out = root / "home/out";
    fs::create_directories(out);
    WriteFile(out + "/.profile", "mine");
    std::vector<std::string> args = {c.command, "--captcha-cmd", answerer,
                                     c.link};
    if (c.command == "get")
      args.insert(args.end(), {"-o", out});
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (!c.errLine.empty()) {
      EXPECT_EQ(r.err, c.errLine + "\n");
    }
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    std::vector<std::string> tree = {"home", "home/out", "home/out/.profile"};
    for (const std::string &name : c.saved)
      tree.push_back("home/out/" + name);
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(Tree(root.path()), tree);
    EXPECT_EQ(ReadFile(out + "/.profile"), "mine");
  }
}

TEST_F(Plghost, PageBytesAreEscapedOnTheTerminalAndValidInJson) {
  const std::string link = "http://durmelle.com/file/hostile-control";
  const ProcessResult text = Run({"resolve", "-v", link});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out,
            "http://dl.durmelle.com/hostile/\\x1b]0;owned\\x07\xff/x\n");

  const ProcessResult json = Run({"resolve", "--json", link});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json object = nlohmann::json::parse(json.out);
  // Control bytes as JSON escapes; the byte that is no UTF-8 replaced.
  EXPECT_EQ(object["direct_link"],
            "http://dl.durmelle.com/hostile/\x1b]0;owned\x07\xEF\xBF\xBD/x");
}

TEST_F(Plghost, AnEmptyDirectLinkIsAnUnexpectedPage) {
  const ProcessResult r =
      Run({"resolve", "http://durmelle.com/file/hostile-empty"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("the plug-in answered an empty direct link"),
            std::string::npos)
      << r.err;
}

} // namespace

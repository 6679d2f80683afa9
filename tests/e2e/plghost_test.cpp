// plghost and the built plug-ins against plgsim over real HTTP: links
// resolved and downloaded, status pages, captcha retries, redirects,
// cookies, hostile captcha addresses and interrupted downloads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <signal.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "plghost_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

TEST_F(Plghost, GetsEachServicesFileByteIdentical) {
  const struct {
    std::string link, file;
  } cases[] = {
      {"http://tessivo.ru/download/archive.bin", "archive.bin"},
      {"http://www.tessivo.com/download/notes.txt", "notes.txt"},
      {"http://kalvora.com/file/archive.bin", "archive.bin"},
      {"http://www.durmelle.com/file/archive.bin", "archive.bin"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.link);
    TempDir out;
    const ProcessResult r = Run(
        {"get", "--captcha-cmd", Answerer({kCode}), "-o", out.path(), c.link});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, out / c.file + "\n");
    EXPECT_EQ(ReadFile(out / c.file), ReadFile(*files_ / c.file));
    EXPECT_FALSE(FileIsThere(out / (c.file + ".part")));
  }
}

TEST_F(Plghost, ResolvePrintsTheDirectLinks) {
  const ProcessResult r = Run({"resolve", "--captcha-cmd", Answerer({kCode}),
                               "http://tessivo.ru/download/notes.txt",
                               "http://kalvora.com/file/notes.txt",
                               "http://durmelle.com/file/notes.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "http://dl.tessivo.ru/get/notes.txt/notes.txt\n"
                   "http://dl.kalvora.com/get/notes.txt/notes.txt\n"
                   "http://dl.durmelle.com/get/notes.txt/notes.txt\n");
  // The captcha command sees the plug-in's name and a GIF in its work dir.
  const std::vector<std::string> calls = AnswererCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("TessivoLink /", 0), 0u) << calls[0];
  EXPECT_NE(calls[0].find("/TessivoLink/tessivo1.gif GIF8"), std::string::npos)
      << calls[0];
  EXPECT_NE(calls[1].find("/KalvoraLink/Kalvora.gif GIF8"), std::string::npos)
      << calls[1];
}

// Durmelle's page names its link as "//dl.durmelle.com/..."; Kalvora's form
// posts to "archive.bin", which is the file's form only when read against
// the page after its redirect to www.kalvora.com (kalvora.com would answer
// the post with a redirect, and the post would come back as a GET).
TEST_F(Plghost, RelativeAddressesAreReadAgainstThePageThatNamesThem) {
  const std::vector<std::string> links = {
      "http://durmelle.com/file/relative-notes.txt",
      "http://kalvora.com/file/relative-archive.bin"};
  const ProcessResult resolved =
      Run({"resolve", "--captcha-cmd", Answerer({kCode}), links[0], links[1]});
  EXPECT_EQ(resolved.exitCode, 0) << resolved.err;
  EXPECT_EQ(resolved.out,
            "http://dl.durmelle.com/get/notes.txt/notes.txt\n"
            "http://dl.kalvora.com/get/archive.bin/archive.bin\n");

  TempDir out;
  const ProcessResult got = Run({"get", "--captcha-cmd", Answerer({kCode}),
                                 "-o", out.path(), links[0], links[1]});
  EXPECT_EQ(got.exitCode, 0) << got.err;
  for (const char *file : {"notes.txt", "archive.bin"})
    EXPECT_EQ(ReadFile(out / file), ReadFile(*files_ / file)) << file;
}

TEST_F(Plghost, StatusPagesGiveTheirExitCodes) {
  const struct {
    std::string link, status;
    int exitCode;
  } cases[] = {
      {"http://tessivo.ru/download/notfound", "not_found", 13},
      {"http://tessivo.ru/download/notfound-ru", "not_found", 13},
      {"http://tessivo.ru/download/gone", "not_found", 13},
      {"http://kalvora.com/file/notfound", "not_found", 13},
      {"http://kalvora.com/file/removed", "deleted", 13},
      {"http://kalvora.com/file/expired", "deleted", 13},
      {"http://kalvora.com/file/unavailable", "not_found", 13},
      {"http://kalvora.com/file/busy", "busy", 10},
      {"http://kalvora.com/file/gone", "not_found", 13},
      {"http://durmelle.com/file/notfound", "not_found", 13},
      {"http://durmelle.com/file/invalid", "not_found", 13},
      {"http://durmelle.com/file/deleted", "not_found", 13},
      {"http://example.com/file/x", "no_plugin", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.link);
    const ProcessResult r =
        Run({"resolve", "--json", "--captcha-cmd", Answerer({kCode}), c.link});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.out.find("\"status\":\"" + c.status + "\""), std::string::npos)
        << r.out;
  }
}

TEST_F(Plghost, SeveralLinksExitWithTheFirstFailure) {
  const ProcessResult r =
      Run({"resolve", "http://durmelle.com/file/notes.txt",
           "http://example.com/x", "http://durmelle.com/file/deleted"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "http://dl.durmelle.com/get/notes.txt/notes.txt\n");
  EXPECT_EQ(r.err, "plghost: http://example.com/x: no plug-in for the host "
                   "\"example.com\"\n"
                   "plghost: http://durmelle.com/file/deleted: file not found\n"
                   "plghost: 3 links: 1 resolved, 1 gone, 0 busy, 1 failed\n");
}

// http:// links all, but none that libcurl would fetch: no plug-in is
// chosen by a host read from them some other way.
TEST_F(Plghost, ALinkLibcurlCannotReadHasNoPlugin) {
  const struct {
    std::string link, shown;
  } cases[] = {
      {"http://durmelle.com/file/a b", "http://durmelle.com/file/a b"},
      {"http://", "http://"},
      {"http://durmelle.com:0x50/", "http://durmelle.com:0x50/"},
      {"http://durmelle.com/file/\x1b[2J", "http://durmelle.com/file/\\x1b[2J"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shown);
    const ProcessResult r = Run({"resolve", c.link});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err, "plghost: " + c.shown +
                         ": no plug-in: the link is no URL that libcurl "
                         "reads\n");
  }
}

TEST_F(Plghost, BatchFileInParallelKeepsInputOrder) {
  const std::string list = scratch_ / "links.txt";
  WriteFile(list, "# one link a line\n"
                  "http://tessivo.ru/download/notes.txt\n"
                  "\n"
                  "  http://kalvora.com/file/notes.txt  \r\n"
                  "http://durmelle.com/file/archive.bin\n"
                  "http://example.com/x\n"
                  "   # an indented comment\n"
                  "http://tessivo.ru/download/archive.bin\n"
                  "http://kalvora.com/file/archive.bin\n"
                  "http://durmelle.com/file/notes.txt\n");
  const ProcessResult r =
      Run({"resolve", "-j", "3", "-i", list, "--captcha-cmd", Answerer({kCode}),
           "http://kalvora.com/file/busy"});
  EXPECT_EQ(r.exitCode, 2) << r.err; // the first failure: no plug-in
  // Links of one plug-in never share its one capture slot, so every link
  // gets its own file's direct link.
  EXPECT_EQ(r.out, "http://dl.tessivo.ru/get/notes.txt/notes.txt\n"
                   "http://dl.kalvora.com/get/notes.txt/notes.txt\n"
                   "http://dl.durmelle.com/get/archive.bin/archive.bin\n"
                   "http://dl.tessivo.ru/get/archive.bin/archive.bin\n"
                   "http://dl.kalvora.com/get/archive.bin/archive.bin\n"
                   "http://dl.durmelle.com/get/notes.txt/notes.txt\n");
  EXPECT_NE(r.err.find("plghost: http://example.com/x: no plug-in"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("plghost: 8 links: 6 resolved, 0 gone, 1 busy, "
                       "1 failed\n"),
            std::string::npos)
      << r.err;

  // JSON objects come in input order too, and "-" reads standard input.
  std::vector<std::string> args = {
      PLGHOST_PATH, "resolve", "--json",       "-j",       "2",
      "-i",         "-",       "--connect-to", ConnectTo()};
  const ProcessResult json = RunProcess(
      args, "http://durmelle.com/file/deleted\nhttp://durmelle.com/file/"
            "notes.txt\nhttp://kalvora.com/file/removed\n");
  EXPECT_EQ(json.exitCode, 13) << json.err;
  const size_t first = json.out.find("file/deleted");
  const size_t second = json.out.find("file/notes.txt");
  const size_t third = json.out.find("file/removed");
  EXPECT_TRUE(first < second && second < third) << json.out;
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 3);
}

TEST_F(Plghost, NoLinksIsABadCommandLine) {
  const std::string empty = scratch_ / "empty.txt";
  WriteFile(empty, "# nothing\n\n");
  EXPECT_EQ(Run({"resolve", "-i", empty}).exitCode, 15);
  EXPECT_EQ(Run({"resolve", "-i", scratch_ / "missing.txt"}).exitCode, 15);
}

TEST_F(Plghost, RejectedCodeGetsANewCaptcha) {
  const struct {
    std::string link, wrong;
  } cases[] = {
      {"http://tessivo.ru/download/notes.txt", "0000"}, // wrong digits
      {"http://kalvora.com/file/notes.txt", "abcd"},    // too long to be one
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.link);
    fs::remove(scratch_ / "answer.sh.calls");
    const ProcessResult r =
        Run({"resolve", "--captcha-cmd", Answerer({c.wrong, kCode}), c.link});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(AnswererCalls().size(), 2u);
    EXPECT_NE(r.err.find("the code was rejected; new captcha (attempt 2 of 4)"),
              std::string::npos)
        << r.err;

    fs::remove(scratch_ / "answer.sh.calls");
    const ProcessResult out = Run({"resolve", "--retries", "1", "--captcha-cmd",
                                   Answerer({c.wrong}), c.link});
    EXPECT_EQ(out.exitCode, 7) << out.err;
    EXPECT_EQ(AnswererCalls().size(), 2u);
  }
}

TEST_F(Plghost, NoWayToSolveTheCaptcha) {
  // Asking, with no terminal and no command: nothing to show the captcha
  // with.
  const ProcessResult r = Run(
      {"resolve", "--captcha", "ask", "http://tessivo.ru/download/notes.txt"});
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_NE(r.err.find("captcha not solved: no terminal"), std::string::npos)
      << r.err;
}

TEST_F(Plghost, CaptchaCommandEndsWithAllItStarted) {
  // Each leaves a background child behind, holding its output open.
  const std::string bg = scratch_ / "bg.pid";
  const std::string late = scratch_ / "late";
  const std::string leave =
      "(sleep 20; touch '" + late + "') & echo $! > '" + bg + "'; ";
  const struct {
    std::string body;
    std::vector<std::string> options;
    int exitCode;
    std::string message;
  } cases[] = {
      {leave + "sleep 600",
       {"--captcha-timeout", "1"},
       7,
       "captcha not solved: the captcha command did not answer within 1 s"},
      {leave + "echo " + kCode, {}, 0, ""},
      {leave + "echo " + kCode + "; exit 1",
       {},
       7,
       "captcha not solved: the captcha command failed (exit status 1)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    fs::remove(bg);
    std::vector<std::string> args = {"resolve", "--captcha-cmd",
                                     CaptchaScript(c.body)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("http://tessivo.ru/download/notes.txt");
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(r.out, "http://dl.tessivo.ru/get/notes.txt/notes.txt\n");
    } else {
      EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
    }
    const std::string pid = ReadFile(bg);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(ProcessEnds(std::stoi(pid))) << pid;
    EXPECT_FALSE(FileIsThere(late));
  }
}

TEST_F(Plghost, CaptchaCommandsInheritOnlyTheStandardDescriptors) {
  // Two commands at once, each waiting (a while at most) for the other, so
  // that each starts while plghost has the other's pipe open. Each lists
  // its shell's descriptors from a subshell: the shell keeps a copy of a
  // descriptor it redirects for a command.
  const std::string dir = scratch_.path();
  const std::string command =
      "touch '" + dir +
      "'\"$1.here\"; i=0; "
      "while [ $(ls '" +
      dir +
      "' | grep -c 'here$') -lt 2 ] && "
      "[ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done; "
      "(ls /proc/$$/fd) > '" +
      dir +
      "'\"$1.fds\"; "
      "[ $i -lt 100 ] || exit 1; echo " +
      kCode + "; :";
  const ProcessResult r = Run({"resolve", "-j", "2", "--captcha-cmd", command,
                               "http://tessivo.ru/download/notes.txt",
                               "http://kalvora.com/file/notes.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const std::string plugin : {"TessivoLink", "KalvoraLink"})
    EXPECT_EQ(ReadFile(scratch_ / (plugin + ".fds")), "0\n1\n2\n") << plugin;
}

TEST_F(Plghost, OcrResolvesLinksAlone) {
  // Codes the OCR reads on nearly every drawing; the retries cover the rest.
  const std::string answerer = Answerer({"0000"});
  const struct {
    std::string code, link;
    std::vector<std::string> captchaArgs;
  } cases[] = {
      {"4711",
       "http://tessivo.ru/download/notes.txt",
       {"--captcha", "ocr", "--captcha-cmd", answerer}},
      {"hat",
       "http://kalvora.com/file/notes.txt",
       {"--captcha", "ocr", "--captcha-cmd", answerer}},
      // Without a terminal and without a command the OCR is the default.
      {"1357", "http://tessivo.ru/download/notes.txt", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    StartSim({}, c.code);
    std::vector<std::string> args = {"resolve", "-v"};
    args.insert(args.end(), c.captchaArgs.begin(), c.captchaArgs.end());
    args.push_back(c.link);
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("OCR read the code " + c.code), std::string::npos)
        << r.err;
    // The OCR mode never asks anyone.
    EXPECT_TRUE(AnswererCalls().empty());
  }
}

TEST_F(Plghost, OcrReadsEveryCaptchaStyle) {
  const struct {
    std::string style, code, link;
    std::vector<std::string> engine;
    std::string reader; // in the -v line of the first captcha
  } cases[] = {
      {"ttf",
       "8146",
       "http://tessivo.ru/download/notes.txt",
       {},
       "the network"},
      {"wavy", "kxp", "http://kalvora.com/file/notes.txt", {}, "the network"},
      {"heldout",
       "2793",
       "http://tessivo.ru/download/notes.txt",
       {},
       "the network"},
      {"mixed",
       "m5t",
       "http://kalvora.com/file/notes.txt",
       {"--ocr-engine", "cnn"},
       "the network"},
      {"bitmap",
       "4711",
       "http://tessivo.ru/download/notes.txt",
       {"--ocr-engine", "tesseract"},
       "Tesseract"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.style);
    StartSim({"--captcha-style", c.style}, c.code);
    std::vector<std::string> args = {"resolve", "-v", "--captcha", "ocr"};
    args.insert(args.end(), c.engine.begin(), c.engine.end());
    args.push_back(c.link);
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("] OCR: " + c.reader), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("OCR read the code " + c.code), std::string::npos)
        << r.err;
  }
}

TEST_F(Plghost, ModelThatCannotBeLoadedLeavesTheCaptchasToTesseract) {
  const std::string broken = scratch_ / "broken.onnx";
  WriteFile(broken, "not a model\n");
  const std::string none = scratch_ / "none.onnx";
  for (const std::string &model : {broken, none}) {
    SCOPED_TRACE(model);
    StartSim({}, "4711");
    const ProcessResult r =
        Run({"resolve", "-v", "--captcha", "ocr", "--ocr-model", model,
             "http://tessivo.ru/download/notes.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Said once, before any link; then Tesseract reads.
    const std::size_t said = r.err.find("plghost: the captcha model " + model);
    EXPECT_NE(said, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("plghost: the captcha model", said + 1),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; reading captchas with Tesseract\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("] OCR: Tesseract"), std::string::npos) << r.err;
  }
}

TEST_F(Plghost, AutoAsksWhenTheOcrCodeIsRejected) {
  // Codes outside the characters the OCR looks for: what it reads is turned
  // down (Tessivo says so; Kalvora shows its captcha again), or it reads
  // nothing; either way the person is asked, once.
  const struct {
    std::string code, link;
  } cases[] = {
      {"ABCD", "http://tessivo.ru/download/notes.txt"},
      {"ggg", "http://kalvora.com/file/notes.txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    StartSim({}, c.code);
    fs::remove(scratch_ / "answer.sh.calls");
    const ProcessResult r = Run({"resolve", "-v", "--json", "--captcha", "auto",
                                 "--captcha-cmd", Answerer({c.code}), c.link});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("] OCR"), std::string::npos) << r.err;
    EXPECT_EQ(AnswererCalls().size(), 1u);
    EXPECT_NE(r.out.find("\"status\":\"resolved\""), std::string::npos)
        << r.out;
  }
}

TEST_F(Plghost, KalvoraRedirectIsReported) {
  const ProcessResult json =
      Run({"resolve", "--json", "--captcha-cmd", Answerer({kCode}),
           "http://kalvora.com/file/notes.txt"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(
      json.out.find("\"redirect\":\"http://www.kalvora.com/file/notes.txt\""),
      std::string::npos)
      << json.out;

  const ProcessResult verbose =
      Run({"resolve", "-v", "--captcha-cmd", Answerer({kCode}),
           "http://kalvora.com/file/notes.txt"});
  EXPECT_NE(verbose.err.find("KalvoraLink: redirected to "
                             "http://www.kalvora.com/file/notes.txt"),
            std::string::npos)
      << verbose.err;
  EXPECT_NE(verbose.err.find("[KalvoraLink] KalvoraPLG: Code=k7m"),
            std::string::npos)
      << verbose.err;
}

TEST_F(Plghost, CookieJarLetsCurlFetchTheDirectLink) {
  const std::string jar = scratch_ / "cookies.txt";
  const ProcessResult r =
      Run({"resolve", "--cookie-jar", jar, "--captcha-cmd", Answerer({kCode}),
           "http://kalvora.com/file/archive.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string link = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(fs::status(jar).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const std::string saved = scratch_ / "by-curl.bin";
  const ProcessResult curl =
      RunProcess({"/usr/bin/curl", "-sS", "-f", "--connect-to", ConnectTo(),
                  "-b", jar, "-o", saved, link});
  EXPECT_EQ(curl.exitCode, 0) << curl.err;
  EXPECT_EQ(ReadFile(saved), ReadFile(*files_ / "archive.bin"));

  // Without the session's cookie the link is refused.
  const ProcessResult bare =
      RunProcess({"/usr/bin/curl", "-sS", "-f", "--connect-to", ConnectTo(),
                  "-o", scratch_ / "bare.bin", link});
  EXPECT_NE(bare.exitCode, 0);
}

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

TEST_F(Plghost, InterruptedDownloadLeavesOnlyAPartFile) {
  StartSim({"--fault", "truncate-downloads"});
  TempDir out;
  const ProcessResult cut =
      Run({"get", "--transfer-retries", "0", "-o", out.path(),
           "http://durmelle.com/file/archive.bin"});
  EXPECT_EQ(cut.exitCode, 3) << cut.err;
  EXPECT_NE(cut.err.find("download interrupted"), std::string::npos) << cut.err;
  EXPECT_FALSE(FileIsThere(out / "archive.bin"));
  const std::string part = ReadFile(out / "archive.bin.part");
  const std::string whole = ReadFile(*files_ / "archive.bin");
  EXPECT_GT(part.size(), 0u);
  EXPECT_LT(part.size(), whole.size());
  EXPECT_EQ(part, whole.substr(0, part.size()));

  // Against a sound server the next run resumes the part to the whole file.
  StartSim({});
  const ProcessResult resumed =
      Run({"get", "-o", out.path(), "http://durmelle.com/file/archive.bin"});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(ReadFile(out / "archive.bin"), whole);
  EXPECT_FALSE(FileIsThere(out / "archive.bin.part"));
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

TEST_F(Plghost, MaxTimeBoundsThePagesButNotADownloadsBody) {
  // Sent slowly: 3 MiB at 32 KiB each 20 ms take two seconds at least.
  StartSim({"--fault", "same-name"});
  TempDir out;
  const ProcessResult r = Run({"get", "--max-time", "1", "-o", out.path(),
                               "http://durmelle.com/file/archive.bin"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(out / "same.bin"), ReadFile(*files_ / "archive.bin"));
}

TEST_F(Plghost, BadCommandLines) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{PLGHOST_PATH},
        {PLGHOST_PATH, "resolve"},
        {PLGHOST_PATH, "fetch", "http://a/"}}) {
    EXPECT_EQ(RunProcess(args).exitCode, 15) << args.size();
  }
  EXPECT_EQ(RunProcess({PLGHOST_PATH, "get", "--help"}).exitCode, 0);
}

TEST_F(Plghost, EachWrongNumberOrConnectToGetsOneLine) {
  const struct {
    std::vector<std::string> options;
    std::string errLine;
  } cases[] = {
      {{"-j", "0"}, "--jobs must be at least 1"},
      {{"-j", "x"}, "--jobs takes a whole number, not \"x\""},
      {{"-j", "101"}, "--jobs must be at most 100"},
      {{"--retries", "-1"}, "--retries must be at least 0"},
      {{"--retries", "99999999999999999999"}, "--retries must be at most 100"},
      {{"--transfer-retries", "-1"}, "--transfer-retries must be at least 0"},
      {{"--captcha-timeout", "0"}, "--captcha-timeout must be at least 1"},
      {{"--captcha-timeout", "1.5"},
       "--captcha-timeout takes a whole number, not \"1.5\""},
      {{"--max-time", "0"}, "--max-time must be more than 0"},
      {{"--max-time", "inf"},
       "--max-time takes a number of seconds, not \"inf\""},
      {{"--max-time", "86401"}, "--max-time must be at most 86400"},
      {{"--speed-time", "0"}, "--speed-time must be at least 1"},
      {{"--speed-limit", "0"}, "--speed-limit must be at least 1 byte"},
      {{"--max-page-size", "5G"}, "--max-page-size must be at most 4 GiB"},
      {{"-s", "0"}, "--segments must be at least 1"},
      {{"--segments", "17"}, "--segments must be at most 16"},
      {{"--min-segment", "0"}, "--min-segment must be at least 1 byte"},
      {{"--limit-rate", "fast"},
       "--limit-rate takes a size such as 32M (k, M, G: KiB, MiB, GiB), not "
       "\"fast\""},
      {{"--max-page-size", "1T"},
       "--max-page-size takes a size such as 32M (k, M, G: KiB, MiB, GiB), "
       "not \"1T\""},
      {{"--connect-to", "garbage"},
       "--connect-to \"garbage\": not HOST1:PORT1:HOST2:PORT2"},
      {{"--connect-to", "::127.0.0.1:99999"},
       "--connect-to \"::127.0.0.1:99999\": port \"99999\" is not a number "
       "from 1 to 65535"},
      {{"--wait", "--json"},
       "--aria2-rpc, --aria2-secret and --wait go with --downloader aria2"},
      {{"--downloader", "aria2", "--aria2-rpc", "ftp://h/jsonrpc"},
       "--aria2-rpc takes an http or https address, not \"ftp://h/jsonrpc\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    std::vector<std::string> args = {PLGHOST_PATH, "get"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("http://durmelle.com/file/notes.txt");
    const ProcessResult r = RunProcess(args);
    EXPECT_EQ(r.exitCode, 15);
    EXPECT_EQ(r.err, "plghost: " + c.errLine + "\n");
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

TEST_F(Plghost, ParallelDownloadsOfOneNameKeepTheirOwnFiles) {
  // Three services offer three different files, all as "same.bin", slowly
  // enough that the downloads overlap.
  StartSim({"--fault", "same-name"});
  TempDir out;
  const ProcessResult r =
      Run({"get", "-j", "3", "--captcha-cmd", Answerer({kCode}), "-o",
           out.path(), "http://tessivo.ru/download/part1.bin",
           "http://kalvora.com/file/part2.bin",
           "http://durmelle.com/file/part3.bin"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Tree(out.path()),
            (std::vector<std::string>{"same.1.bin", "same.2.bin", "same.bin"}));
  std::vector<std::string> got, sent;
  for (const std::string name : {"same.bin", "same.1.bin", "same.2.bin"})
    got.push_back(ReadFile(out / name));
  for (int i = 1; i <= 3; ++i)
    sent.push_back(ReadFile(*files_ / ("part" + std::to_string(i) + ".bin")));
  std::sort(got.begin(), got.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_TRUE(got == sent) << "the saved files are not the files sent";
}

TEST_F(Plghost, APartHeldByAnotherProcessIsNotTouched) {
  TempDir out;
  WriteFile(out / "archive.bin.part", "held");
  const int held = open((out / "archive.bin.part").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const ProcessResult r =
      Run({"get", "-o", out.path(), "http://durmelle.com/file/archive.bin"});
  close(held);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, out / "archive.1.bin\n");
  EXPECT_EQ(ReadFile(out / "archive.1.bin"), ReadFile(*files_ / "archive.bin"));
  EXPECT_EQ(ReadFile(out / "archive.bin.part"), "held");
}

TEST_F(Plghost, AFileThatIsThereIsKeptOrSkipped) {
  TempDir out;
  const std::string link = "http://durmelle.com/file/notes.txt";
  const std::string whole = ReadFile(*files_ / "notes.txt");
  ASSERT_EQ(Run({"get", "-o", out.path(), link}).exitCode, 0);
  // The same file again: nothing fetched, nothing new.
  const ProcessResult again = Run({"get", "-o", out.path(), link});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, out / "notes.txt\n");
  EXPECT_EQ(again.err, "plghost: " + out / "notes.txt" + ": already there\n");
  EXPECT_EQ(Tree(out.path()), std::vector<std::string>{"notes.txt"});

  // Another file under the name stays; the download takes the next name.
  WriteFile(out / "notes.txt", "my own notes");
  const ProcessResult other = Run({"get", "-o", out.path(), link});
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_EQ(other.out, out / "notes.1.txt\n");
  EXPECT_EQ(ReadFile(out / "notes.txt"), "my own notes");
  EXPECT_EQ(ReadFile(out / "notes.1.txt"), whole);

  // Replaced only when asked to.
  const ProcessResult replaced =
      Run({"get", "--overwrite", "-o", out.path(), link});
  EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_EQ(ReadFile(out / "notes.txt"), whole);
  EXPECT_EQ(Tree(out.path()),
            (std::vector<std::string>{"notes.1.txt", "notes.txt"}));
}

TEST_F(Plghost, LocalWriteFailuresExit23) {
  const std::string link = "http://durmelle.com/file/archive.bin";
  const std::string whole = ReadFile(*files_ / "archive.bin");
  // An output folder that cannot be made: said before any link is resolved.
  WriteFile(scratch_ / "a-file", "");
  const ProcessResult folder =
      Run({"get", "--captcha-cmd", Answerer({kCode}), "-o",
           scratch_ / "a-file/out", "http://tessivo.ru/download/notes.txt"});
  EXPECT_EQ(folder.exitCode, 23);
  EXPECT_EQ(folder.err, "plghost: cannot create the output folder " +
                            scratch_ / "a-file/out" + ": Not a directory\n");
  EXPECT_TRUE(AnswererCalls().empty());

  // A full disk, played by a file size limit of 1 MiB: the part keeps
  // what was written, and a later run resumes it.
  TempDir out;
  const ProcessResult full = RunProcess(
      {"/bin/bash", "-c", "ulimit -f 1024; trap '' XFSZ; exec \"$@\"", "bash",
       PLGHOST_PATH, "get", "--connect-to", ConnectTo(), "-o", out.path(),
       link});
  EXPECT_EQ(full.exitCode, 23) << full.err;
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
  EXPECT_NE(full.err.find("cannot write " + out / "archive.bin.part"),
            std::string::npos)
      << full.err;
  const std::string part = ReadFile(out / "archive.bin.part");
  EXPECT_GT(part.size(), 0u);
  EXPECT_EQ(part, whole.substr(0, part.size()));
  EXPECT_EQ(Run({"get", "-o", out.path(), link}).exitCode, 0);
  EXPECT_EQ(ReadFile(out / "archive.bin"), whole);

  // A cookie jar that cannot be written, after all the work.
  const ProcessResult jar =
      Run({"resolve", "--cookie-jar", scratch_ / "missing/jar.txt", link});
  EXPECT_EQ(jar.exitCode, 23);
  EXPECT_EQ(jar.out, "http://dl.durmelle.com/get/archive.bin/archive.bin\n");
  EXPECT_NE(jar.err.find("cannot write the cookie jar"), std::string::npos)
      << jar.err;
}

TEST_F(Plghost, CookieJarIsOwnerOnlyAndReplacesALink) {
  TempDir elsewhere;
  WriteFile(elsewhere / "victim", "keep");
  const std::string jar = scratch_ / "jar.txt";
  fs::create_symlink(elsewhere / "victim", jar);
  const ProcessResult r =
      RunProcess({"/bin/sh", "-c", "umask 000; exec \"$@\"", "sh", PLGHOST_PATH,
                  "resolve", "--connect-to", ConnectTo(), "--cookie-jar", jar,
                  "http://durmelle.com/file/notes.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(jar.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(ReadFile(jar).find("\tsid\t"), std::string::npos) << ReadFile(jar);
  EXPECT_EQ(ReadFile(elsewhere / "victim"), "keep");
}

TEST_F(Plghost, FlakyServersStillGiveTheWholeFile) {
  const std::string whole = ReadFile(*files_ / "archive.bin");
  const struct {
    std::string fault, link;
    std::vector<std::string> args;
    int exitCode;
    std::string errLine; // a line of stderr, whole or its start
    bool saved;          // the whole file, or else a part of it kept
  } cases[] = {
      {"flaky-downloads",
       "http://durmelle.com/file/archive.bin",
       {},
       0,
       "plghost: http://durmelle.com/file/archive.bin: download interrupted: "
       "transfer closed with 1572873 bytes remaining to read; resuming at "
       "once (retry 1 of 5)",
       true},
      // Every cut brought more of the file, so one retry each is enough.
      {"flaky-downloads",
       "http://durmelle.com/file/archive.bin",
       {"--transfer-retries", "1"},
       0,
       "plghost: http://durmelle.com/file/archive.bin: download interrupted: "
       "transfer closed with 405507 bytes remaining to read; resuming at once "
       "(retry 1 of 1)",
       true},
      {"flaky-downloads",
       "http://durmelle.com/file/archive.bin",
       {"--transfer-retries", "0"},
       3,
       "plghost: http://durmelle.com/file/archive.bin: download interrupted: "
       "transfer closed with 1572873 bytes remaining to read; the partial file "
       "is kept as ",
       false},
      // Ranges answered with the whole file, or from elsewhere: the part
      // starts over rather than join two pieces that do not fit.
      {"ignore-range", "http://durmelle.com/file/archive.bin", {}, 0, "", true},
      {"wrong-range", "http://durmelle.com/file/archive.bin", {}, 0, "", true},
      // A direct link good for one request: resolved again (a new captcha),
      // and the part goes on.
      {"expiring-links",
       "http://kalvora.com/file/archive.bin",
       {},
       0,
       "plghost: http://kalvora.com/file/archive.bin: HTTP status 403 on "
       "resuming: the direct link expired; resolving the link again",
       true},
      {"busy-503",
       "http://tessivo.ru/download/archive.bin",
       {},
       0,
       "plghost: TessivoLink: http://tessivo.ru/download/archive.bin: HTTP "
       "status 503; trying again in 1 s, as the server asked (retry 1 of 5)",
       true},
      {"no-head", "http://durmelle.com/file/archive.bin", {}, 0, "", true},
      {"head-size", "http://durmelle.com/file/archive.bin", {}, 0, "", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    StartSim({"--fault", c.fault});
    TempDir out;
    std::vector<std::string> args = {"get", "--captcha-cmd", Answerer({kCode}),
                                     "-o", out.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.link);
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (!c.errLine.empty()) {
      EXPECT_NE(("\n" + r.err).find("\n" + c.errLine), std::string::npos)
          << r.err;
    }
    if (c.saved) {
      EXPECT_EQ(r.out, out / "archive.bin\n");
      EXPECT_TRUE(ReadFile(out / "archive.bin") == whole);
      EXPECT_EQ(Tree(out.path()), std::vector<std::string>{"archive.bin"});
    } else {
      const std::string part = ReadFile(out / "archive.bin.part");
      EXPECT_GT(part.size(), 0u);
      EXPECT_TRUE(part == whole.substr(0, part.size()));
      EXPECT_FALSE(FileIsThere(out / "archive.bin"));
    }
  }
}

TEST_F(Plghost, AStalePartNeverJoinsAnotherFile) {
  // A run cut short leaves a part and its control file.
  TempDir files;
  const std::string old = Blob(1024 * 1024 + 5, 11);
  const std::string current = Blob(1024 * 1024 + 5, 12);
  const std::string link = "http://durmelle.com/file/data.bin";
  const auto serve = [&](const std::string &content,
                         std::vector<std::string> fault) {
    WriteFile(files / "data.bin", content);
    std::vector<std::string> args = {"--port", "0", "--files", files.path()};
    args.insert(args.end(), fault.begin(), fault.end());
    sim_ = std::make_unique<SimProcess>(PLGSIM_PATH, args);
  };
  const struct {
    std::string name;
    std::string part;               // left in the output folder
    std::string control;            // its control file; empty: none
    std::vector<std::string> fault; // how the server misbehaves
  } cases[] = {
      // Another file's part, not one of ours: no control file.
      {"no control file", std::string(1000, 'x'), "", {}},
      // Of an older version of the file, as long as the new one.
      {"another version",
       old,
       "plghost-part 1\nsize 1048581\netag \"old\"\n",
       {}},
      // Longer than the file.
      {"longer", current + "tail", "plghost-part 1\nsize 1048585\n", {}},
      // Whole already, with a server that refuses HEAD: "nothing after
      // the end" completes it.
      {"complete", current, "", {"--fault", "no-head"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    serve(current, c.fault);
    WriteFile(out / "data.bin.part", c.part);
    std::string control = c.control;
    if (c.name == "complete") {
      // The control file a first run made, validators and all.
      const ProcessResult first =
          Run({"get", "--transfer-retries", "0", "-o", out.path(), link});
      ASSERT_EQ(first.exitCode, 0) << first.err;
      fs::rename(out / "data.bin", out / "data.bin.part");
      control = "plghost-part 1\nsize 1048581\n";
    }
    if (!control.empty())
      WriteFile(out / "data.bin.part.ctl", control);
    const ProcessResult r = Run({"get", "-o", out.path(), link});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(out / "data.bin") == current);
    EXPECT_EQ(Tree(out.path()), std::vector<std::string>{"data.bin"});
  }

  // The file changes between two runs: the second starts over.
  TempDir out;
  serve(old, {"--fault", "truncate-downloads"});
  EXPECT_EQ(
      Run({"get", "--transfer-retries", "0", "-o", out.path(), link}).exitCode,
      3);
  ASSERT_TRUE(FileIsThere(out / "data.bin.part.ctl"));
  serve(current, {});
  const ProcessResult r = Run({"get", "-o", out.path(), link});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(out / "data.bin") == current);
}

// Waits until the file at path holds at least one byte; false after 20 s.
bool Grows(const std::string &path) {
  for (int i = 0; i < 400; ++i) {
    std::error_code error;
    if (fs::file_size(path, error) > 0 && !error)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(Plghost, StoppedOrKilledMidwayTheNextRunFinishes) {
  const std::string whole = ReadFile(*files_ / "archive.bin");
  const std::string link = "http://durmelle.com/file/archive.bin";
  const struct {
    int signal, exitCode;
    std::string line;
  } cases[] = {
      {SIGINT, 130,
       "plghost: stopped by SIGINT; what arrived is kept in the .part files "
       "for a later run\n"},
      {SIGTERM, 143,
       "plghost: stopped by SIGTERM; what arrived is kept in the .part files "
       "for a later run\n"},
      {SIGKILL, 128 + SIGKILL, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.signal);
    StartSim({"--fault", "slow-downloads"});
    TempDir out, tmp;
    {
      BackgroundProcess plghost({"/usr/bin/env", "TMPDIR=" + tmp.path(),
                                 PLGHOST_PATH, "get", "--connect-to",
                                 ConnectTo(), "-o", out.path(), link},
                                scratch_ / "out.txt", scratch_ / "err.txt");
      ASSERT_TRUE(Grows(out / "archive.bin.part"));
      plghost.Signal(c.signal);
      EXPECT_EQ(plghost.Wait(), c.exitCode);
    }
    if (!c.line.empty()) {
      EXPECT_EQ(ReadFile(scratch_ / "err.txt"), c.line);
      // The private work folder went with it.
      EXPECT_TRUE(fs::is_empty(tmp.path()));
    }
    const std::string part = ReadFile(out / "archive.bin.part");
    EXPECT_GT(part.size(), 0u);
    EXPECT_TRUE(part == whole.substr(0, part.size()));

    StartSim({});
    const ProcessResult next = Run({"get", "-o", out.path(), link});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_TRUE(ReadFile(out / "archive.bin") == whole);
    EXPECT_EQ(Tree(out.path()), std::vector<std::string>{"archive.bin"});
  }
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

// plghost resolve against plgsim: the direct links printed, status pages
// and their exit codes, links no plug-in takes, batches kept in input
// order, Kalvora's redirect, and the cookie jar that curl can go on with.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "plghost_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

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

} // namespace

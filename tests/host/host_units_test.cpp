// plghost's pure pieces: form encoding, answers, file names, host names and
// the work-directory rule.
#include <filesystem>

#include <gtest/gtest.h>

#include "answer.h"
#include "captcha.h"
#include "download.h"
#include "form_encoding.h"
#include "plugin_registry.h"
#include "temp_dir.h"
#include "work_dir.h"

namespace {

TEST(EncodeFieldList, Cases) {
  const struct {
    std::string fields, body;
  } cases[] = {
      {"a=1\nb=2\n", "a=1&b=2"},
      {"a=1\nb=2", "a=1&b=2"}, // trimmed: no final LF
      {"confirmed_number=k7q", "confirmed_number=k7q"},
      {"q=a b&c=d\n", "q=a%20b%26c%3Dd"},        // split at the first "="
      {"n\xE0me=\xFF/\r\n", "n%E0me=%FF%2F%0D"}, // byte for byte
      {"novalue\n", "novalue="},
      {"=x\n", "=x"},
      {"a=\n\nb=\n", "a=&b="}, // empty lines skipped
      {"", ""},
      {"safe=-._~\n", "safe=-._~"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(EncodeFieldList(c.fields), c.body) << c.fields;
  }
}

TEST(ParseResultText, Cases) {
  const struct {
    std::string text, body;
    std::optional<long> number;
  } cases[] = {
      {"http://a/b|10", "http://a/b", 10},
      {"%notfound%", "%notfound%", std::nullopt},
      {"%Error recognition code|1", "%Error recognition code", 1},
      {"http://a/b?x=|y|5", "http://a/b?x=|y", 5}, // the last bar counts
      {"http://a/b|x", "http://a/b|x", std::nullopt},
      {"http://a/b|", "http://a/b|", std::nullopt},
      {"|5", "", 5},
  };
  for (const auto &c : cases) {
    const ResultText r = ParseResultText(c.text);
    EXPECT_EQ(r.body, c.body) << c.text;
    EXPECT_EQ(r.number, c.number) << c.text;
  }
}

TEST(Judge, Cases) {
  const struct {
    std::string body;
    std::string status;
    ExitCode code;
    bool retry;
  } cases[] = {
      {"http://dl/x", "resolved", kExitOk, false},
      {"%notfound%", "not_found", kExitDead, false},
      {"%deleted%", "deleted", kExitDead, false},
      {"%Code wrong!", "captcha_failed", kExitCaptcha, true},
      {"%Error recognition code", "captcha_failed", kExitCaptcha, true},
      {"%Server return: All download slots assigned to your country are in "
       "use. Please try again later.",
       "busy", kExitBusy, false},
      {"%Can't find Kalvora.gif", "network_error", kExitNetwork, false},
      {"%error%", "plugin_error", kExitNoAnswer, false},
      {"%Something new", "error", kExitNoAnswer, false},
  };
  for (const auto &c : cases) {
    const Verdict v = Judge({c.body, std::nullopt});
    EXPECT_EQ(v.status, c.status) << c.body;
    EXPECT_EQ(v.exitCode, c.code) << c.body;
    EXPECT_EQ(v.retry, c.retry) << c.body;
  }
}

TEST(FileNames, OfferedAndMadeSafe) {
  const struct {
    std::vector<std::string> headers;
    std::string url, offered, safe;
  } cases[] = {
      {{"HTTP/1.1 200 OK",
        "Content-Disposition: attachment; filename=\"a b.zip\""},
       "http://h/get/x",
       "a b.zip",
       "a b.zip"},
      {{"HTTP/1.1 200 OK",
        "content-disposition: attachment; filename=plain.bin"},
       "http://h/get/x",
       "plain.bin",
       "plain.bin"},
      {{"HTTP/1.1 200 OK", "Content-Disposition: attachment; filename=\"x\"; "
                           "filename*=UTF-8''%D1%84.txt"},
       "http://h/x",
       "\xD1\x84.txt",
       "\xD1\x84.txt"},
      // Only the last response's headers count.
      {{"HTTP/1.1 302 Found", "Content-Disposition: attachment; filename=old",
        "HTTP/1.1 200 OK"},
       "http://h/dir/new%20name.iso?x=1#f",
       "new name.iso",
       "new name.iso"},
      {{}, "http://h/", "", "download"},
      {{}, "http://h", "", "download"},
      // A name from a server never leaves the directory.
      {{"HTTP/1.1 200 OK",
        "Content-Disposition: attachment; filename=\"../../.bashrc\""},
       "http://h/x",
       "../../.bashrc",
       ".bashrc"},
      {{"HTTP/1.1 200 OK", "Content-Disposition: attachment; filename=\"..\""},
       "http://h/x",
       "..",
       "download"},
      {{},
       "http://h/a%2F..%2F..%2Fetc%2Fpasswd",
       "a/../../etc/passwd",
       "passwd"},
      {{}, "http://h/x%5C..%5Cy", "x\\..\\y", "y"},
      {{}, "http://h/a%0Ab%00c", std::string("a\nb\0c", 5), "abc"},
  };
  for (const auto &c : cases) {
    const std::string offered = OfferedFileName(c.headers, c.url);
    EXPECT_EQ(offered, c.offered) << c.url;
    EXPECT_EQ(SafeFileName(offered), c.safe) << c.url;
  }
}

TEST(HostOf, Cases) {
  const struct {
    std::string link, host;
  } cases[] = {
      {"http://tessivo.ru/download/1", "tessivo.ru"},
      {"http://WWW.Kalvora.COM/file/x", "www.kalvora.com"},
      {"http://user:pw@durmelle.com:8080/x", "durmelle.com"},
      {"durmelle.com/file/x", "durmelle.com"},
      {"http://durmelle.com?x", "durmelle.com"},
      {"http://durmelle.com./x", "durmelle.com"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(HostOf(c.link), c.host) << c.link;
}

TEST(IsInside, Cases) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory_symlink("/tmp", dir / "out");
  const struct {
    std::string path;
    bool inside;
  } cases[] = {
      {dir / "tessivo1.gif", true},
      {dir / "sub/x.gif", true},
      {dir / "sub/../x.gif", true},
      {dir / "../x.gif", false},
      {dir / "sub/../../x.gif", false},
      {dir / "out/x.gif", false}, // through a link that points outside
      {dir.path(), false},        // the directory itself
      {"/etc/passwd", false},
      {"", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(IsInside(dir.path(), c.path), c.inside) << c.path;
  }
}

TEST(DrawImage, AnImageIsDrawnAndOtherBytesAreRefused) {
  using namespace std::string_literals;
  TempDir dir;
  // A 2x2 grey-scale picture (PGM), which the image decoder reads too.
  WriteFile(dir / "one.gif", "P5\n2 2\n255\n\x00\xff\xff\x00"s);
  WriteFile(dir / "page.gif", "<html>404 Not Found</html>");
  std::string error;
  EXPECT_NE(DrawImage(dir / "one.gif", 20, error), "");
  EXPECT_EQ(error, "");
  EXPECT_EQ(DrawImage(dir / "page.gif", 20, error), "");
  EXPECT_NE(error.find("not an image"), std::string::npos) << error;
  EXPECT_EQ(DrawImage(dir / "missing.gif", 20, error), "");
}

} // namespace

// plghost's pure pieces: form encoding, answers, file names, host names and
// the work-directory rule; its lines to stderr.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captcha/captcha.h"
#include "core/error_line.h"
#include "core/file_names.h"
#include "core/file_writes.h"
#include "core/printable.h"
#include "image_files.h"
#include "net/form_encoding.h"
#include "net/response_headers.h"
#include "net/url_policy.h"
#include "plugin/answer.h"
#include "plugin/plugin_registry.h"
#include "temp_dir.h"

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

TEST(OfferedFileName, Cases) {
  const struct {
    std::vector<std::string> headers;
    std::string url, offered;
  } cases[] = {
      {{"HTTP/1.1 200 OK",
        "Content-Disposition: attachment; filename=\"a b.zip\""},
       "http://h/get/x",
       "a b.zip"},
      {{"HTTP/1.1 200 OK",
        "content-disposition: attachment; filename=plain.bin"},
       "http://h/get/x",
       "plain.bin"},
      // filename* wins, percent-decoded.
      {{"HTTP/1.1 200 OK", "Content-Disposition: attachment; filename=\"x\"; "
                           "filename*=UTF-8''%D1%84.txt"},
       "http://h/x",
       "\xD1\x84.txt"},
      // Only the last response's headers count.
      {{"HTTP/1.1 302 Found", "Content-Disposition: attachment; filename=old",
        "HTTP/1.1 200 OK"},
       "http://h/dir/new%20name.iso?x=1#f",
       "new name.iso"},
      {{}, "http://h/", ""},
      {{}, "http://h", ""},
      {{}, "http://h/a%2F..%2F..%2Fetc%2Fpasswd", "a/../../etc/passwd"},
      {{}, "http://h/a%0Ab%00c", std::string("a\nb\0c", 5)},
  };
  for (const auto &c : cases)
    EXPECT_EQ(OfferedFileName(c.headers, c.url), c.offered) << c.url;
}

TEST(SafeFileName, Cases) {
  const std::string a250(250, 'a');
  const std::string a300(300, 'a');
  // Two-byte characters: a cut must not split one.
  std::string cyrillic;
  for (int i = 0; i < 200; ++i)
    cyrillic += "\xD1\x84";
  const struct {
    std::string offered, safe;
  } cases[] = {
      {"a b.zip", "a b.zip"},
      {"\xD1\x84.txt", "\xD1\x84.txt"},
      {".profile", "profile"},                // never a hidden file
      {"..bashrc", "bashrc"},                 //
      {" . .hidden", "hidden"},               // dots and spaces in front
      {"../../.bashrc", "bashrc"},            // no way out of the folder
      {"a/../../etc/passwd", "passwd"},       //
      {"x\\..\\y", "y"},                      // nor with backslashes
      {"dir/", "download"},                   // nothing after the last slash
      {".", "download"},                      //
      {"..", "download"},                     //
      {"...", "download"},                    //
      {"", "download"},                       //
      {"\x1b[31mred\x07.txt", "[31mred.txt"}, // control bytes dropped
      {std::string("a\nb\0c\x7f", 6), "abc"}, //
      {"trailing. . ", "trailing"},           // vanish on some file systems
      {a250 + ".tar", a250 + ".tar"},         // 254 bytes: kept
      {a300 + ".tar", std::string(251, 'a') + ".tar"}, // 255, ext kept
      {a300, std::string(255, 'a')},                   // no extension: cut
      {"x." + a300, ("x." + a300).substr(0, 255)},     // too long for an ext
      {cyrillic + ".txt", cyrillic.substr(0, 250) + ".txt"}, // 254 bytes
  };
  for (const auto &c : cases) {
    const std::string safe = SafeFileName(c.offered);
    EXPECT_EQ(safe, c.safe) << c.offered;
    EXPECT_LE(safe.size(), kMaxNameBytes) << c.offered;
  }
}

TEST(NumberedName, Cases) {
  const std::string a250(250, 'a');
  const std::string a249(249, 'a');
  const struct {
    std::string name;
    int n;
    size_t max;
    std::string numbered;
  } cases[] = {
      {"archive.zip", 0, 255, "archive.zip"},
      {"archive.zip", 1, 255, "archive.1.zip"},
      {"archive.tar.gz", 12, 255, "archive.tar.12.gz"},
      {"README", 2, 255, "README.2"},
      {a250 + ".bin", 1, 255, std::string(249, 'a') + ".1.bin"}, // fits
      {a250 + ".bin", 0, 250, std::string(246, 'a') + ".bin"},   // room made
      // A name that ends as its first alternative would, cut to the
      // bound: the stem is cut one byte further.
      {a249 + ".1.zip", 1, 255, std::string(248, 'a') + ".1.zip"},
      {a249 + ".1.zip", 2, 255, a249 + ".2.zip"},
      {a249 + ".1.zip", 10, 255, std::string(248, 'a') + ".10.zip"},
      {a249 + ".1.zip", 0, 250, std::string(246, 'a') + ".zip"},
      {a249 + ".1.zip", 1, 250, std::string(244, 'a') + ".1.zip"},
      // No room for the extension beside the number: it is cut too.
      {"ab.x", 123456, 8, "a.123456"},
      {"ab.xy", 12345, 8, "ab.12345"}, // ".xy" is too long to be one here
      {"README", 65535, 5, "R.655"},   // nor for the number: the bound holds
      // A stem of one byte, the name's own: the extension is cut instead.
      {"c.2147483647.txt", 2147483647, 16, "c.2147483647.tx"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(NumberedName(c.name, c.n, c.max), c.numbered)
        << c.name << " " << c.n << " " << c.max;
  }
}

TEST(NumberedName, EveryNumberGivesANameOfItsOwn) {
  using namespace std::string_literals;
  const std::string a240(240, 'a');
  for (const std::string &name :
       {"archive.zip"s, a240 + ".1", a240 + ".1.zip", a240 + ".12.zip",
        std::string(250, 'x') + ".2", a240 + "\xD1\x84\xD1\x84.1.zip"}) {
    for (const size_t max : {kMaxNameBytes, kMaxNameBytes - 13, size_t{242},
                             size_t{245}, size_t{16}, size_t{20}}) {
      std::set<std::string> names = {NumberedName(name, 0, max)};
      for (int n = 1; n <= 120; ++n) {
        const std::string numbered = NumberedName(name, n, max);
        EXPECT_LE(numbered.size(), max) << name << " " << n;
        EXPECT_NE(numbered, name) << n << " " << max;
        EXPECT_TRUE(names.insert(numbered).second)
            << name << " " << n << " " << max << ": " << numbered;
      }
    }
  }
}

// stderr as a datagram socket: each write arrives as one message, so a
// line written in pieces shows as several.
TEST(ErrorLine, EachLineIsOneWrite) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(ends[0], STDERR_FILENO), 0);
  ErrorLine("plghost: ", "http://a/b", ": attempt ", 2, " of ", 3);
  ErrorLine("[TessivoLink] ", std::string(5000, 'x'));
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(ends[0]);

  std::vector<std::string> messages;
  char buffer[8192];
  for (ssize_t n; (n = recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    messages.emplace_back(buffer, static_cast<size_t>(n));
  close(ends[1]);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "plghost: http://a/b: attempt 2 of 3\n",
                          "[TessivoLink] " + std::string(5000, 'x') + "\n"}));
}

TEST(Printable, Cases) {
  using namespace std::string_literals;
  const struct {
    std::string text, printable;
  } cases[] = {
      {"http://dl/x.bin", "http://dl/x.bin"},
      {"\xD1\x84\xFF", "\xD1\x84\xFF"}, // other bytes pass as they are
      {"a\x1b]0;title\x07"
       "b",
       "a\\x1b]0;title\\x07b"},
      {"line\r\nnext\t", "line\\x0d\\x0anext\\x09"},
      {"\x7f"s + "\0"s, "\\x7f\\x00"},
      {"\xC2\x9B"
       "2J",
       "\\xc2\\x9b2J"},         // CSI in UTF-8
      {"\xC2\xA0", "\xC2\xA0"}, // no control
      // A C1 control's first byte at the end, which the next piece printed
      // could finish.
      {"abc\xC2", "abc\\xc2"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Printable(c.text), c.printable) << c.text;
}

TEST(UrlPolicy, OnlyHttpAndHttpsAreWebUrls) {
  const struct {
    std::string url;
    bool web;
    std::string scheme, described;
  } cases[] = {
      {"http://durmelle.com/x", true, "http", "a http: address"},
      {"HTTPS://Durmelle.com/x", true, "https", "a https: address"},
      {"file:///etc/hostname", false, "file", "a file: address"},
      {"FTP://h/x", false, "ftp", "a ftp: address"},
      {"gopher+x://h/", false, "gopher+x", "a gopher+x: address"},
      {"http:/h/x", false, "http", "a http: address"},
      {"durmelle.com/file/x", false, "", "an address without a scheme"},
      {"/file/x", false, "", "an address without a scheme"},
      {"localhost:8080/x", false, "localhost", "a localhost: address"},
      {"5dtps://x/y", false, "", "an address without a scheme"},
      {"+a://x/y", false, "", "an address without a scheme"},
      {"", false, "", "an empty address"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(IsWebUrl(c.url), c.web) << c.url;
    EXPECT_EQ(UrlScheme(c.url), c.scheme) << c.url;
    EXPECT_EQ(DescribeScheme(c.url), c.described) << c.url;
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
  // A 2x2 chequered picture.
  GifLayout chequered;
  chequered.screenWidth = chequered.screenHeight = 2;
  chequered.width = chequered.height = 2;
  chequered.screenColours = {{0, 0, 0}, {255, 255, 255}};
  chequered.indices = {0, 1, 1, 0};
  WriteFile(dir / "one.gif", EncodeGif(chequered));
  WriteFile(dir / "page.gif", "<html>404 Not Found</html>");
  std::string error;
  // No terminal, so no cell size reported: cells of the common 1:2 shape,
  // a square picture half as many rows high as it is columns wide. Nothing
  // from the libraries on stderr.
  testing::internal::CaptureStderr();
  const std::string drawn = DrawImage(dir / "one.gif", 20, error, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(error, "");
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\n') + 1, 10) << drawn;
  EXPECT_EQ(DrawImage(dir / "page.gif", 20, error, -1), "");
  EXPECT_NE(error.find("not an image"), std::string::npos) << error;
  EXPECT_EQ(DrawImage(dir / "missing.gif", 20, error, -1), "");
}

// A pseudo-terminal of the given size; the fd of its terminal side.
class SizedTerminal {
public:
  SizedTerminal(unsigned short columns, unsigned short rows) {
    controller_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (controller_ < 0 || grantpt(controller_) != 0 ||
        unlockpt(controller_) != 0)
      return;
    terminal_ = open(ptsname(controller_), O_RDWR | O_NOCTTY);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    if (terminal_ >= 0 && ioctl(terminal_, TIOCSWINSZ, &size) != 0) {
      close(terminal_);
      terminal_ = -1;
    }
  }
  ~SizedTerminal() {
    if (terminal_ >= 0)
      close(terminal_);
    if (controller_ >= 0)
      close(controller_);
  }
  int fd() const { return terminal_; }

private:
  int controller_ = -1, terminal_ = -1;
};

TEST(CaptchaPrompt, ATerminalTooSmallForTheDrawingTellsWhereTheImageIs) {
  TempDir dir;
  // A captcha's shape: five times as wide as high.
  GifLayout wide;
  wide.screenWidth = wide.width = 100;
  wide.screenHeight = wide.height = 20;
  wide.screenColours = {{0, 0, 0}, {255, 255, 255}};
  wide.indices.assign(100 * 20, 1);
  const std::string path = dir / "captcha.gif";
  WriteFile(path, EncodeGif(wide));
  const std::string note =
      "TessivoLink: the terminal is too small to draw the captcha at full "
      "size; the image is " +
      path + "\n";
  const std::string prompt = "TessivoLink: type the code shown above: ";
  const struct {
    unsigned short columns, rows;
    bool noted;
  } cases[] = {
      {200, 50, false}, // room to spare: 60 columns
      {60, 50, false},  // just enough
      {30, 50, true},   // too narrow
      {200, 6, true},   // too low: 4 rows for a drawing of 6
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    const SizedTerminal terminal(c.columns, c.rows);
    ASSERT_GE(terminal.fd(), 0);
    std::string error;
    const std::string shown =
        CaptchaPrompt("TessivoLink", path, terminal.fd(), error);
    EXPECT_EQ(error, "");
    ASSERT_GE(shown.size(), prompt.size());
    EXPECT_EQ(shown.substr(shown.size() - prompt.size()), prompt);
    EXPECT_EQ(shown.find(note) != std::string::npos, c.noted) << shown;
  }
  std::string error;
  EXPECT_EQ(CaptchaPrompt("TessivoLink", dir / "missing.gif", -1, error), "");
  EXPECT_NE(error, "");
}

} // namespace

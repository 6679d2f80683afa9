// What bounds plghost puts on a server: sizes and --connect-to entries as
// the command line gives them, responses past a limit, and captcha images
// that declare more pixels than a captcha has.
#include <httplib.h>

#include <algorithm>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "captcha/captcha.h"
#include "captcha/captcha_ocr.h"
#include "core/number_text.h"
#include "image_files.h"
#include "net/connect_to.h"
#include "net/http_client.h"
#include "temp_dir.h"

namespace {

TEST(ParseByteSize, Cases) {
  const struct {
    std::string text;
    std::optional<int64_t> bytes;
  } cases[] = {
      {"0", 0},
      {"1500", 1500},
      {"64k", 64 << 10},
      {"64K", 64 << 10},
      {"32M", 32 << 20},
      {"32m", 32 << 20},
      {"4G", int64_t{4} << 30},
      {"4g", int64_t{4} << 30},
      {"8589934591G", int64_t{8589934591} << 30}, // the largest in G
      {"8589934592G", std::nullopt},              // past int64_t
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5M", std::nullopt},
      {"1MB", std::nullopt},
      {"1KiB", std::nullopt},
      {"1T", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ParseByteSize(c.text), c.bytes) << c.text;
  }
}

TEST(FormatByteSize, TheLargestExactUnit) {
  const struct {
    int64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1500, "1500 bytes"},
      {1024, "1 KiB"},
      {1536 << 10, "1536 KiB"},
      {32 << 20, "32 MiB"},
      {int64_t{4} << 30, "4 GiB"},
      {int64_t{2048} << 30, "2048 GiB"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
  }
}

TEST(ConnectToError, CurlsFormOnly) {
  const struct {
    std::string entry;
    std::string error; // empty: accepted
  } cases[] = {
      {"::127.0.0.1:40000", ""},
      {"durmelle.com:80:127.0.0.1:40000", ""},
      {"durmelle.com:80:127.0.0.1:", ""}, // the request's port
      {":::", ""},
      {"::[::1]:8080", ""},
      {"[::1]:80:[fe80::1]:65535", ""},
      {"a-b_c.d:1::1", ""},
      {"garbage", "not HOST1:PORT1:HOST2:PORT2"},
      {"", "not HOST1:PORT1:HOST2:PORT2"},
      {"::127.0.0.1", "not HOST1:PORT1:HOST2:PORT2"},
      {"a:1:b:2:3", "not HOST1:PORT1:HOST2:PORT2"},
      {"a:b:c:d", "port \"b\" is not a number from 1 to 65535"},
      {"::127.0.0.1:0", "port \"0\" is not a number from 1 to 65535"},
      {"::127.0.0.1:65536", "port \"65536\" is not a number from 1 to 65535"},
      {"::127.0.0.1:-1", "port \"-1\" is not a number from 1 to 65535"},
      {"::127.0.0.1:0080x", "port \"0080x\" is not a number from 1 to 65535"},
      {"::[::1:80", "an IPv6 address without its closing ]"},
      {"::[::1]80", "a ':' must follow an IPv6 address's ]"},
      {"::[host]:80", "[host] is no IPv6 address"},
      {"::a b:80", "\"a b\" is no host name"},
      {"a/b::c:1", "\"a/b\" is no host name"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ConnectToError(c.entry), c.error) << c.entry;
  }
}

// A server on a free loopback port for one test: bodies of any length,
// plain and compressed, chains of redirects and header blocks of any size.
class LimitServer {
public:
  LimitServer() {
    server_.Get(R"(/(plain|coded)/(\d+))", [](const httplib::Request &request,
                                              httplib::Response &response) {
      // The server compresses text for a client that takes it.
      response.set_content(std::string(std::stoul(request.matches[2]), 'x'),
                           request.matches[1] == "coded"
                               ? "text/plain"
                               : "application/octet-stream");
    });
    server_.Post(R"(/plain/(\d+))", [](const httplib::Request &request,
                                       httplib::Response &response) {
      response.set_content(std::string(std::stoul(request.matches[1]), 'x'),
                           "application/octet-stream");
    });
    server_.Get(R"(/redirect/(\d+))", [](const httplib::Request &request,
                                         httplib::Response &response) {
      const unsigned left = std::stoul(request.matches[1]);
      if (left == 0)
        return response.set_content("end", "application/octet-stream");
      response.set_redirect("/redirect/" + std::to_string(left - 1));
    });
    server_.Get(R"(/headers/(\d+))", [](const httplib::Request &request,
                                        httplib::Response &response) {
      for (unsigned i = std::stoul(request.matches[1]); i > 0; --i)
        response.set_header("X-Filler-" + std::to_string(i),
                            std::string(1000, 'h'));
      response.set_content("end", "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
      std::this_thread::yield();
  }
  ~LimitServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClient, ResponsesPastALimitAreStoppedAndMarked) {
  LimitServer server;
  HttpSettings settings;
  settings.maxPageBytes = 1 << 20;
  HttpClient client(settings);
  const BodyLimit image{1000, "the image", ""};
  enum Kind { kPage, kPost, kImage, kFetch };
  const struct {
    Kind kind;
    std::string path;
    std::string error; // empty: it arrives whole
  } cases[] = {
      {kPage, "/plain/1048576", ""},
      {kPage, "/plain/1048577",
       "the page is larger than --max-page-size (1 MiB)"},
      // Counted after decoding: a few KiB on the wire.
      {kPage, "/coded/1048576", ""},
      {kPage, "/coded/1048577",
       "the page is larger than --max-page-size (1 MiB)"},
      {kPost, "/plain/1048577",
       "the page is larger than --max-page-size (1 MiB)"},
      {kImage, "/plain/1000", ""},
      {kImage, "/coded/1001", "the image is larger than 1000 bytes"},
      // A download is bounded by stall detection only.
      {kFetch, "/plain/3145728", ""},
      {kPage, "/redirect/10", ""},
      {kPage, "/redirect/11", "more than 10 redirects"},
      {kPage, "/headers/200", ""},
      {kPage, "/headers/300", "the header block is larger than 256 KiB"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = server.Url(c.path);
    size_t sunk = 0;
    const BodySink sink = [&](const HttpResponse &, const char *, size_t size) {
      sunk += size;
      return true;
    };
    const HttpResponse r = c.kind == kPage    ? client.Get(url)
                           : c.kind == kPost  ? client.Post(url, "a=1")
                           : c.kind == kImage ? client.Get(url, image)
                                              : client.Fetch(url, sink);
    EXPECT_EQ(r.ok, c.error.empty()) << r.error;
    EXPECT_EQ(r.limitExceeded, !c.error.empty());
    EXPECT_EQ(r.error, c.error);
    if (!c.error.empty()) {
      EXPECT_EQ(r.body, "");
    } else if (c.path.starts_with("/redirect/") ||
               c.path.starts_with("/headers/")) {
      EXPECT_EQ(r.body, "end");
    } else {
      const size_t size = std::stoul(c.path.substr(c.path.rfind('/') + 1));
      EXPECT_EQ(c.kind == kFetch ? sunk : r.body.size(), size);
    }
    if (c.path.starts_with("/coded/")) {
      const bool coded = std::any_of(
          r.headers.begin(), r.headers.end(), [](const std::string &line) {
            return line.starts_with("Content-Encoding:");
          });
      EXPECT_TRUE(coded) << "the server sent it uncompressed";
    }
  }
}

TEST(CaptchaImages, PastThePixelLimitNothingDecodesThem) {
  using namespace std::string_literals;
  TempDir dir;
  // Headers only: a picture at the limit is an image to show, one past it
  // is not, and neither is decoded to tell.
  WriteFile(dir / "at.gif", GifUpToFirstFrame(4000, 4000, 4000, 4000));
  WriteFile(dir / "past.gif", GifUpToFirstFrame(4001, 4000, 4001, 4000));
  // 34 bytes that declare 65535x32767 pixels, as plgsim's huge-pixels.
  WriteFile(dir / "huge.gif",
            "GIF89a\xff\xff\xff\x7f\x80\x00\x00\x00\x00\x00\xff\xff\xff,"
            "\x00\x00\x00\x00\xff\xff\xff\x7f\x00\x02\x01\x2c\x00;"s);
  const struct {
    std::string file;
    std::string problem; // empty: within the limit
  } cases[] = {
      {"at.gif", ""},
      {"past.gif", "larger than 16 megapixels (4001x4000)"},
      {"huge.gif", "larger than 16 megapixels (65535x32767)"},
  };
  TesseractReader reader("", 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir / c.file;
    std::string error;
    EXPECT_EQ(IsImage(path, error), c.problem.empty());
    if (c.problem.empty())
      continue;
    EXPECT_EQ(error, "the captcha image " + path + " is " + c.problem);
    EXPECT_EQ(DrawImage(path, 60, error, -1), "");
    EXPECT_EQ(error, "the captcha is " + c.problem);
    EXPECT_EQ(reader.Read(path, error), "");
    EXPECT_EQ(error, "the captcha image is " + c.problem);
  }
}

} // namespace

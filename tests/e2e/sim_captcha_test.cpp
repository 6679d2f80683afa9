// plgsim's captchas: GIF images of a person's size, the code that gives
// the direct link and the wrong one that brings a fresh picture, and the
// one session that may download what it solved.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "sim_fixture.h"

namespace {

using namespace sim_e2e;

TEST_F(Sim, CaptchaImagesAreGifsOfAPersonsSize) {
  const struct {
    const char *what;
    std::string host, page, from, to;
  } cases[] = {
      {"Tessivo", "tessivo.ru", "/download/hello.txt", "src=\"/random/images/",
       "\""},
      {"Tessivo, the gone id", "tessivo.net", "/download/gone",
       "src=\"/random/images/", "\""},
      {"Kalvora", "www.kalvora.com", "/file/hello.txt", "src=\"/capgen.php?",
       "\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Visitor visitor = NewVisitor();
    const auto page = visitor.Get(c.host, c.page);
    ASSERT_TRUE(page);
    const std::string ref = Between(page->body, c.from, c.to);
    ASSERT_FALSE(ref.empty());
    const std::string path = c.from.substr(5) + ref;
    const auto image = visitor.Get(c.host, path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/gif");
    const std::string &gif = image->body;
    ASSERT_GE(gif.size(), 10u);
    EXPECT_EQ(gif.substr(0, 4), "GIF8");
    const auto word = [&](size_t at) {
      return static_cast<unsigned char>(gif[at]) |
             static_cast<unsigned char>(gif[at + 1]) << 8;
    };
    EXPECT_GE(word(6), 120);
    EXPECT_LE(word(6), 160);
    EXPECT_EQ(word(8), 50);

    // Another token, even one off by a digit, names no image.
    std::string other = path;
    other[other.size() - (c.host == "www.kalvora.com" ? 1 : 5)] ^= 1;
    const auto missing = visitor.Get(c.host, other);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
  }
}

TEST_F(Sim, TheRightCodeGivesALinkToTheFilesBytes) {
  const struct {
    std::string id, content;
  } files[] = {{"hello.txt", kHello}, {"blob.bin", Blob()}};
  for (const Flow *flow : kFlows) {
    for (const auto &file : files) {
      SCOPED_TRACE(std::string(flow->name) + ", " + file.id);
      Visitor visitor = NewVisitor();
      const std::string link =
          flow->LinkOf(flow->Solve(visitor, file.id, kCode));
      EXPECT_EQ(link, "http://" + flow->downloadHost + "/get/" + file.id + "/" +
                          file.id);
      const auto download = visitor.Fetch(link);
      ASSERT_TRUE(download);
      EXPECT_EQ(download->status, 200);
      EXPECT_TRUE(download->body == file.content) << "the bytes differ";
      EXPECT_EQ(download->get_header_value("Content-Length"),
                std::to_string(file.content.size()));
      EXPECT_EQ(download->get_header_value("Accept-Ranges"), "bytes");
      EXPECT_EQ(download->get_header_value("Content-Disposition"),
                "attachment; filename=\"" + file.id + "\"");
    }
  }
}

TEST_F(Sim, KalvoraTakesItsCodeInEitherCase) {
  Visitor visitor = NewVisitor();
  EXPECT_EQ(kKalvora.LinkOf(kKalvora.Solve(visitor, "hello.txt", "K7M")),
            "http://dl.kalvora.com/get/hello.txt/hello.txt");
}

TEST_F(Sim, AWrongCodeShowsAFreshCaptchaAndTheSessionGoesOn) {
  const struct {
    const Flow &flow;
    std::string wrongMarker, imageMarker;
  } cases[] = {
      {kTessivo, "<div class=\"HTag3\">", "/random/images/"},
      {kKalvora, "Wrong captcha", "/capgen.php?"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flow.name);
    Visitor visitor = NewVisitor();
    const auto first =
        visitor.Get(c.flow.pageHost, c.flow.PagePath("hello.txt"));
    ASSERT_TRUE(first);
    const std::string firstImage = Between(first->body, c.imageMarker, "\"");
    const auto wrong =
        visitor.Post(c.flow.pageHost, c.flow.PagePath("hello.txt"),
                     c.flow.PostBody("hello.txt", "k7n"));
    ASSERT_TRUE(wrong);
    EXPECT_NE(wrong->body.find(c.wrongMarker), std::string::npos);
    EXPECT_EQ(c.flow.LinkOf(wrong->body), "");
    const std::string secondImage = Between(wrong->body, c.imageMarker, "\"");
    EXPECT_FALSE(secondImage.empty());
    EXPECT_NE(secondImage, firstImage);

    const auto right =
        visitor.Post(c.flow.pageHost, c.flow.PagePath("hello.txt"),
                     c.flow.PostBody("hello.txt", kCode));
    ASSERT_TRUE(right);
    EXPECT_NE(c.flow.LinkOf(right->body), "");
  }
}

TEST_F(Sim, OnlyTheSessionThatSolvedTheCaptchaMayDownload) {
  Visitor solver = NewVisitor();
  const std::string link =
      kTessivo.LinkOf(kTessivo.Solve(solver, "blob.bin", kCode));
  ASSERT_EQ(link, "http://dl.tessivo.ru/get/blob.bin/blob.bin");

  Visitor idle = NewVisitor(); // has a session, solved nothing
  ASSERT_TRUE(idle.Get("tessivo.ru", "/download/blob.bin"));
  Visitor kalvora = NewVisitor(); // solved the same file elsewhere
  ASSERT_NE(kKalvora.LinkOf(kKalvora.Solve(kalvora, "blob.bin", kCode)), "");
  Visitor wrongFile = NewVisitor(); // solved another file
  ASSERT_NE(kTessivo.LinkOf(kTessivo.Solve(wrongFile, "hello.txt", kCode)), "");

  const struct {
    const char *who;
    std::string sid;
    int status;
  } cases[] = {
      {"no cookie", "", 403},
      {"an unknown session", std::string(32, 'a'), 403},
      {"a session that solved nothing", idle.sid, 403},
      {"a session of another service", kalvora.sid, 403},
      {"a session that solved another file", wrongFile.sid, 403},
      {"the solver", solver.sid, 200},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.who);
    Visitor visitor = NewVisitor();
    visitor.sid = c.sid;
    const auto reply = visitor.Fetch(link);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
  }
}

} // namespace

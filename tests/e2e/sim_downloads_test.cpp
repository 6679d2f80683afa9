// plgsim's downloads: byte ranges and HEAD, the bytes kept at a limited
// rate, and the generated files it serves without --files.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "sim_fixture.h"

namespace {

using namespace sim_e2e;

TEST_F(Sim, RangesServeTheirSlice) {
  const std::string blob = Blob();
  const std::string size = std::to_string(blob.size());
  const struct {
    std::string range;
    int status;
    std::string contentRange;
    size_t first, length; // of the body within the file
  } cases[] = {
      {"bytes=0-", 206, "bytes 0-199999/" + size, 0, 200000},
      {"bytes=70000-", 206, "bytes 70000-199999/" + size, 70000, 130000},
      {"bytes=65530-65545", 206, "bytes 65530-65545/" + size, 65530, 16},
      {"bytes=199999-199999", 206, "bytes 199999-199999/" + size, 199999, 1},
      {"bytes=-10", 206, "bytes 199990-199999/" + size, 199990, 10},
      {"bytes=-300000", 206, "bytes 0-199999/" + size, 0, 200000},
      {"bytes=199990-500000", 206, "bytes 199990-199999/" + size, 199990, 10},
      {"bytes=200000-", 416, "bytes */" + size, 0, 0},
      {"bytes=900000-900010", 416, "bytes */" + size, 0, 0},
      {"bytes=-0", 416, "bytes */" + size, 0, 0},
      {"bytes=0-9, 20-29", 200, "", 0, 200000},
  };
  Visitor visitor = NewVisitor();
  const std::string link =
      kDurmelle.LinkOf(kDurmelle.Solve(visitor, "blob.bin", ""));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.range);
    const auto reply = visitor.Fetch(link, {{"Range", c.range}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->get_header_value("Content-Range"), c.contentRange);
    if (c.status != 416) {
      EXPECT_EQ(reply->get_header_value("Content-Length"),
                std::to_string(c.length));
      EXPECT_TRUE(reply->body == blob.substr(c.first, c.length))
          << "the slice differs";
    }
  }
}

TEST_F(Sim, HeadTellsTheLengthWithoutTheBytes) {
  Visitor visitor = NewVisitor();
  const std::string link =
      kDurmelle.LinkOf(kDurmelle.Solve(visitor, "blob.bin", ""));
  const auto rest = link.substr(7);
  const auto reply =
      visitor.Head(rest.substr(0, rest.find('/')), rest.substr(rest.find('/')));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Length"), "200000");
  EXPECT_EQ(reply->body, "");
}

// Paced in pieces of a hundredth of the rate, none of which divides the
// file's size, so that pieces end all over it. Only the bytes are checked
// here; the speed is the download benchmark's.
TEST_F(Sim, RateLimitedDownloadsKeepTheirBytes) {
  const std::string blob = Blob();
  for (const char *rate : {"2M", "500k", "777777"}) {
    SCOPED_TRACE(rate);
    Start({"--rate-limit", rate});
    Visitor visitor = NewVisitor();
    const std::string link =
        kDurmelle.LinkOf(kDurmelle.Solve(visitor, "blob.bin", ""));
    const auto whole = visitor.Fetch(link);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_TRUE(whole->body == blob) << "the bytes differ";
    const auto tail = visitor.Fetch(link, {{"Range", "bytes=70001-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_TRUE(tail->body == blob.substr(70001)) << "the slice differs";
  }
}

// Without --files: generated files, one large, the same bytes every time.
TEST(SimDemoFiles, AreServedWithoutAFilesDirectory) {
  SimProcess sim(PLGSIM_PATH, {"--port", "0"});
  const struct {
    std::string id, sizeText, start;
    size_t size;
  } cases[] = {
      {"readme.txt", "4.0 KB", "Line 01 of the plgsim demo text.", 4096},
      {"sample.bin", "300.0 KB", "", 300 * 1024},
      {"video.bin", "48.0 MB", "", 48u * 1024 * 1024},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    Visitor visitor(sim.port());
    const auto page = visitor.Get("durmelle.com", "/file/" + c.id);
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("File size: " + c.sizeText), std::string::npos);
    const std::string link = LastHrefBeforeSize(page->body);
    const auto rest = link.substr(7);
    const auto head = visitor.Head(rest.substr(0, rest.find('/')),
                                   rest.substr(rest.find('/')));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(c.size));

    // A slice near the end, across a read chunk's edge, is the same bytes
    // as that part of the whole file, and as in another slice over it.
    const size_t first = c.size > 70000 ? c.size - 70000 : 0;
    const auto tail = visitor.Fetch(
        link, {{"Range", "bytes=" + std::to_string(first) + "-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->body.size(), c.size - first);
    const auto inner =
        visitor.Fetch(link, {{"Range", "bytes=" + std::to_string(first + 100) +
                                           "-" + std::to_string(first + 199)}});
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->body == tail->body.substr(100, 100));
    if (!c.start.empty()) {
      const auto whole = visitor.Fetch(link);
      ASSERT_TRUE(whole);
      EXPECT_TRUE(whole->body.starts_with(c.start))
          << whole->body.substr(0, 80);
      EXPECT_TRUE(whole->body.substr(first) == tail->body);
    }
  }
}

} // namespace

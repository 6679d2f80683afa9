// The pieces of plghost's transfer policy: when to try again and how long
// to wait, what a Content-Range says, and the part's control file.
#include <gtest/gtest.h>

#include "download.h"
#include "part_control.h"
#include "retry_policy.h"
#include "temp_dir.h"

namespace {

TEST(IsTransientStatus, Cases) {
  for (long status : {408, 429, 500, 502, 503, 504})
    EXPECT_TRUE(IsTransientStatus(status)) << status;
  for (long status : {200, 206, 301, 400, 401, 403, 404, 410, 416, 501, 505})
    EXPECT_FALSE(IsTransientStatus(status)) << status;
}

TEST(RetryAfter, Cases) {
  const auto after = [](const std::string &value) {
    return RetryAfter(
        {"HTTP/1.1 503 Service Unavailable", "Retry-After: " + value});
  };
  EXPECT_EQ(after("7"), 7.0);
  EXPECT_EQ(after("0"), 0.0);
  EXPECT_EQ(after("99999999999"), 1e9); // too long to count: far away
  EXPECT_EQ(after("Wed, 21 Oct 2015 07:28:00 GMT"), 0.0); // in the past
  const std::optional<double> future = after("Fri, 01 Jan 2100 00:00:00 GMT");
  ASSERT_TRUE(future);
  EXPECT_GT(*future, 1e9);
  EXPECT_EQ(after("soon"), std::nullopt);
  EXPECT_EQ(RetryAfter({"HTTP/1.1 503 Service Unavailable"}), std::nullopt);
  // Only the last response counts.
  EXPECT_EQ(RetryAfter({"HTTP/1.1 302 Found", "Retry-After: 9",
                        "HTTP/1.1 503 Service Unavailable"}),
            std::nullopt);
}

TEST(WaitBefore, DoublesUpToItsCapAndHonoursTheServerUpToItsOwn) {
  const RetryPolicy policy;
  const struct {
    int retry;
    std::optional<double> retryAfter;
    double wait;
  } cases[] = {
      {1, std::nullopt, 1},  {2, std::nullopt, 2},  {3, std::nullopt, 4},
      {5, std::nullopt, 16}, {6, std::nullopt, 30}, {40, std::nullopt, 30},
      {1, 7.0, 7},           {4, 0.0, 0},           {1, 3600.0, 300},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(WaitBefore(policy, c.retry, c.retryAfter), c.wait)
        << c.retry << " " << c.retryAfter.value_or(-1);
  }
}

TEST(ParseContentRange, Cases) {
  using R = ContentRange;
  const struct {
    std::string value;
    std::optional<R> range;
  } cases[] = {
      {"bytes 0-99/100", R{0, 99, 100}},
      {"bytes 50-99/*", R{50, 99, -1}},
      {"bytes */100", R{-1, -1, 100}},
      {"bytes 5-4/100", std::nullopt},   // ends before it starts
      {"bytes 0-100/100", std::nullopt}, // past the end
      {"bytes */*", std::nullopt},
      {"bytes 0-99", std::nullopt},
      {"items 0-99/100", std::nullopt},
      {"bytes 0-99/123456789012345678901", std::nullopt}, // no 64-bit size
      {"bytes -1-99/100", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ParseContentRange(c.value), c.range) << c.value;
}

TEST(PartControl, WrittenWholeAndReadBack) {
  TempDir dir;
  const std::string path = dir / "a.part.ctl";
  const PartControl written{1234, "\"abc\"", "Thu, 01 Jan 2026 00:00:00 GMT"};
  ASSERT_TRUE(WritePartControl(path, written));
  EXPECT_EQ(ReadPartControl(path), written);
  EXPECT_FALSE(FileIsThere(path + ".new"));

  // Header values that would break a line are left out.
  ASSERT_TRUE(WritePartControl(path, {-1, "\"a\r\nsize 1\"", ""}));
  EXPECT_EQ(ReadPartControl(path), (PartControl{-1, "", ""}));

  for (const std::string text :
       {"", "plghost-part 1\n", "plghost-part 2\nsize 5\n",
        "plghost-part 1\nsize x\n", "something else\nsize 5\n"}) {
    WriteFile(path, text);
    EXPECT_EQ(ReadPartControl(path), std::nullopt) << text;
  }
  EXPECT_EQ(ReadPartControl(dir / "missing"), std::nullopt);
}

TEST(PartControl, TheValidatorIsAStrongEtagElseTheDate) {
  EXPECT_EQ((PartControl{1, "\"e\"", "date"}).Validator(), "\"e\"");
  EXPECT_EQ((PartControl{1, "W/\"e\"", "date"}).Validator(), "date");
  EXPECT_EQ((PartControl{1, "", "date"}).Validator(), "date");
  EXPECT_EQ((PartControl{1, "", ""}).Validator(), "");
}

} // namespace

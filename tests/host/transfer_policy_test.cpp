// The pieces of plghost's transfer policy: when to try again and how long
// to wait, what a Content-Range says, and the part's control file.
#include <gtest/gtest.h>

#include "download/download.h"
#include "download/part_control.h"
#include "net/response_headers.h"
#include "net/retry_policy.h"
#include "temp_dir.h"

namespace {

TEST(IsTransientStatus, Cases) {
  for (long status : {408, 429, 500, 502, 503, 504})
    EXPECT_TRUE(IsTransientStatus(status)) << status;
  // 501 and 505 stand here although they are server errors: the transient codes are picked one by
  // one, not by their class.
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
  // The 1e9 ceiling on counted seconds does not hold for dates: 2100 begins 4102444800 s after
  // 1970, so the wait exceeds 1e9 until 2068.
  const std::optional<double> future = after("Fri, 01 Jan 2100 00:00:00 GMT");
  ASSERT_TRUE(future);
  EXPECT_GT(*future, 1e9);
  EXPECT_EQ(after("soon"), std::nullopt);
  // Spaces and tabs around the value are no part of it, on every path.
  EXPECT_EQ(after("30 "), 30.0);
  EXPECT_EQ(after("\t30\t "), 30.0);
  EXPECT_EQ(after("Wed, 21 Oct 2015 07:28:00 GMT \t"), 0.0);
  EXPECT_EQ(after(" \t"), std::nullopt);
  // A blank inside the value is not trimmed, so this is neither a count nor a date, and must not
  // be read as 3.
  EXPECT_EQ(after("3 0"), std::nullopt);
  EXPECT_EQ(RetryAfter({"HTTP/1.1 503 Service Unavailable"}), std::nullopt);
  // Only the last response counts.
  EXPECT_EQ(RetryAfter({"HTTP/1.1 302 Found", "Retry-After: 9",
                        "HTTP/1.1 503 Service Unavailable"}),
            std::nullopt);
}

TEST(WaitBefore, DoublesUpToItsCapAndHonoursTheServerUpToItsOwn) {
  // The expected waits come from the policy's defaults, so changing a default means changing this
  // table.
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
  // Without a server's wish the wait doubles from 1 s: retry 5 gives 16, retry 6 would give 32 and
  // is cut to 30, and retry 40 must reach the same cap without overflowing. A server's value
  // replaces the doubling even when it is shorter, so 0 at retry 4 means no wait instead of 8 s,
  // and 3600 is cut to 300.
  for (const auto &c : cases) {
    EXPECT_EQ(WaitBefore(policy, c.retry, c.retryAfter), c.wait)
        << c.retry << " " << c.retryAfter.value_or(-1);
  }
}

TEST(RetryNotice, SaysTheWaitAndTheCount) {
  RetryPolicy policy;
  policy.transferRetries = 3;
  const struct {
    int retry;
    double wait;
    bool serverAsked;
    const char *notice;
  } cases[] = {
      {1, 0, false, "at once (retry 1 of 3)"},
      {1, 1, false, "in 1 s (retry 1 of 3)"},
      {2, 1.5, false, "in 1.5 s (retry 2 of 3)"},
      {3, 300, true, "in 5 min, as the server asked (retry 3 of 3)"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(RetryNotice(policy, c.retry, c.wait, c.serverAsked), c.notice);
}

TEST(HeaderValue, WithoutTheBlanksAroundIt) {
  // The name matches in any case but only as a whole, so "Content-Lengthy" does not count. An
  // absent header and a blank one both give the empty string.
  const struct {
    std::string line, value;
  } cases[] = {
      {"Content-Length: 100", "100"}, {"content-length:\t100 \t", "100"},
      {"Content-Length:100", "100"},  {"Content-Length: a b ", "a b"},
      {"Content-Length: \t ", ""},    {"Content-Lengthy: 100", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(HeaderValue({"HTTP/1.1 200 OK", c.line}, "Content-Length"),
              c.value)
        << c.line;
}

TEST(ParseContentRange, Cases) {
  using R = ContentRange;
  // R holds first, last and size, with -1 for what the header leaves open. The last byte is
  // inclusive: 0-99 fills a size of 100, and 0-100 would need 101.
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

// The spans in done exclude their end, unlike Content-Range, and a size of -1 means unknown.
PartControl Control(int64_t size, std::string etag, std::string date,
                    std::vector<ByteSpan> done = {}) {
  PartControl control;
  control.size = size;
  control.etag = std::move(etag);
  control.lastModified = std::move(date);
  for (const ByteSpan &span : done)
    control.done.Add(span.first, span.end);
  return control;
}

TEST(PartControl, WrittenWholeAndReadBack) {
  TempDir dir;
  const std::string path = dir / "a.part.ctl";
  // The last span ends exactly at the size, the furthest a done line may reach; the list of
  // refused texts below has one that goes a byte further.
  const PartControl written =
      Control(1234, "\"abc\"", "Thu, 01 Jan 2026 00:00:00 GMT",
              {{0, 100}, {200, 300}, {1000, 1234}});
  ASSERT_TRUE(WritePartControl(path, written));
  EXPECT_EQ(ReadPartControl(path), written);
  EXPECT_FALSE(FileIsThere(path + ".new"));

  // Header values that would break a line are left out.
  ASSERT_TRUE(WritePartControl(path, Control(-1, "\"a\r\nsize 1\"", "")));
  // Written as it stands, that etag would put a "size 1" line of its own into the file. Only the
  // etag is dropped: the write still succeeds and the unknown size survives.
  EXPECT_EQ(ReadPartControl(path), Control(-1, "", ""));
  // and so is one read that could not be written back.
  WriteFile(path, "plghost-part 2\nsize 5\netag \"a\"\r\nlast-modified x\r\n");
  // Lines end at the newline alone, so both header values carry a carriage return. They are
  // dropped one by one while the size is kept; a bad header value does not void the file.
  EXPECT_EQ(ReadPartControl(path), Control(5, "", ""));

  // A fault in the format line, the size or a done line voids the whole file, even when the lines
  // before it are good, so no half-read set of spans comes back.
  for (const std::string text : {
           "",
           "plghost-part 1\n",                             // no size
           "plghost-part 3\nsize 5\n",                     // a later format
           "plghost-part 1\nsize x\n",                     // no number
           "something else\nsize 5\n",                     // not ours
           "plghost-part 2\nsize 5\ndone 0 6\n",           // past the size
           "plghost-part 2\nsize 9\ndone 4 5\ndone 0 1\n", // out of order
           "plghost-part 2\nsize 9\ndone 3 3\n",           // empty
           "plghost-part 2\nsize 9\ndone 3\n",             // no end
       }) {
    WriteFile(path, text);
    EXPECT_EQ(ReadPartControl(path), std::nullopt) << text;
  }
  EXPECT_EQ(ReadPartControl(dir / "missing"), std::nullopt);
}

TEST(PartControl, TheFirstFormatMeansAppendOnly) {
  TempDir dir;
  const std::string path = dir / "a.part.ctl";
  // The same done line in format 2 would give the span 0 to 5; here the expected control has no
  // spans, only the appendOnly mark.
  WriteFile(path, "plghost-part 1\nsize 10\netag \"e\"\ndone 0 5\n");
  PartControl expected = Control(10, "\"e\"", "");
  expected.appendOnly = true; // its done lines, if any, mean nothing
  EXPECT_EQ(ReadPartControl(path), expected);
}

// The W/ prefix marks a weak etag, which HTTP does not accept for joining byte ranges, so the date
// takes its place. With neither, the validator is empty.
TEST(PartControl, TheValidatorIsAStrongEtagElseTheDate) {
  EXPECT_EQ(Control(1, "\"e\"", "date").Validator(), "\"e\"");
  EXPECT_EQ(Control(1, "W/\"e\"", "date").Validator(), "date");
  EXPECT_EQ(Control(1, "", "date").Validator(), "date");
  EXPECT_EQ(Control(1, "", "").Validator(), "");
}

} // namespace

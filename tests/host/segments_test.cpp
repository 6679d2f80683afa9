// The pieces a segmented download is built from: the set of written
// spans, the comparison of bytes sent twice, and the rate limit shared by
// its connections (span_plan_test.cpp has how the file is shared out).
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "download/byte_ranges.h"
#include "download/overlap_checks.h"
#include "download/rate_limiter.h"

std::ostream &operator<<(std::ostream &out, const ByteSpan &span) {
  return out << "[" << span.first << ", " << span.end << ")";
}

namespace {

using Spans = std::vector<ByteSpan>;

ByteRanges Of(const Spans &adds) {
  ByteRanges ranges;
  for (const ByteSpan &span : adds)
    ranges.Add(span.first, span.end);
  return ranges;
}

TEST(ByteRanges, Add) {
  const struct {
    Spans adds;
    Spans spans;
  } cases[] = {
      {{}, {}},
      {{{5, 5}}, {}},                             // empty adds nothing
      {{{7, 3}}, {}},                             // reversed adds nothing
      {{{0, 10}, {20, 30}}, {{0, 10}, {20, 30}}}, // apart stay apart
      {{{20, 30}, {0, 10}}, {{0, 10}, {20, 30}}}, // kept in order
      {{{0, 10}, {10, 20}}, {{0, 20}}},           // touching join
      {{{10, 20}, {0, 10}}, {{0, 20}}},           // also from the left
      {{{0, 10}, {5, 15}}, {{0, 15}}},            // overlapping join
      {{{0, 10}, {20, 30}, {40, 50}, {5, 45}}, {{0, 50}}}, // one joins three
      {{{0, 10}, {20, 30}, {12, 18}}, {{0, 10}, {12, 18}, {20, 30}}},
      {{{0, 100}, {10, 20}}, {{0, 100}}}, // inside adds nothing
  };
  for (const auto &c : cases)
    EXPECT_EQ(Of(c.adds).spans(), c.spans) << ::testing::PrintToString(c.adds);
}

TEST(ByteRanges, MissingCoveredAndClip) {
  const ByteRanges ranges = Of({{10, 20}, {30, 40}});
  EXPECT_EQ(ranges.Covered(), 20);
  EXPECT_EQ(ranges.Missing(50), (Spans{{0, 10}, {20, 30}, {40, 50}}));
  EXPECT_EQ(ranges.Missing(35), (Spans{{0, 10}, {20, 30}}));
  EXPECT_EQ(ranges.Missing(5), (Spans{{0, 5}}));
  EXPECT_EQ(ByteRanges().Missing(0), Spans{});
  EXPECT_FALSE(ranges.CoversAll(40));
  EXPECT_TRUE(Of({{0, 40}}).CoversAll(40));
  EXPECT_FALSE(Of({{0, 40}}).CoversAll(41));
  EXPECT_TRUE(ByteRanges().CoversAll(0)); // an empty file is whole
  for (const int64_t at : {10, 15, 19, 30, 39})
    EXPECT_TRUE(ranges.Contains(at)) << at;
  for (const int64_t at : {-1, 0, 9, 20, 29, 40, 100})
    EXPECT_FALSE(ranges.Contains(at)) << at;

  ByteRanges clipped = ranges;
  clipped.ClipTo(35);
  EXPECT_EQ(clipped.spans(), (Spans{{10, 20}, {30, 35}}));
  clipped.ClipTo(30); // a span that would be empty goes
  EXPECT_EQ(clipped.spans(), (Spans{{10, 20}}));
  clipped.ClipTo(0);
  EXPECT_EQ(clipped.spans(), Spans{});
}

TEST(ByteRanges, ContainsAllAndRunBefore) {
  const ByteRanges ranges = Of({{10, 20}, {30, 40}});
  const struct {
    int64_t first, end;
    bool all;
  } spans[] = {
      {10, 20, true},  {12, 18, true},  {30, 40, true}, {9, 20, false},
      {10, 21, false}, {15, 35, false}, {5, 5, true}, // empty is there
      {40, 41, false},
  };
  for (const auto &c : spans)
    EXPECT_EQ(ranges.ContainsAll(c.first, c.end), c.all)
        << c.first << "-" << c.end;
  const struct {
    int64_t at, run;
  } runs[] = {{10, 0}, {11, 1},  {20, 10}, {15, 5}, {25, 0},
              {30, 0}, {40, 10}, {41, 0},  {0, 0}};
  for (const auto &c : runs)
    EXPECT_EQ(ranges.RunBefore(c.at), c.run) << c.at;
}

// A part of 100 bytes, the bytes i % 251, written where done says.
class Overlaps : public ::testing::Test {
protected:
  static std::string Bytes(int64_t at, size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
      bytes[i] = static_cast<char>((at + static_cast<int64_t>(i)) % 251);
    return bytes;
  }
  OverlapChecks::Verdict Resolve(const ByteRanges &done) {
    return checks_.Resolve(done, [this](int64_t at, char *out, size_t n) {
      ++reads_;
      if (unreadable_)
        return false;
      const std::string bytes = Bytes(at, n);
      std::memcpy(out, bytes.data(), n);
      return true;
    });
  }
  OverlapChecks checks_;
  int reads_ = 0;
  bool unreadable_ = false;
};

TEST_F(Overlaps, ComparedOnceWrittenThenForgotten) {
  checks_.Add(40, Bytes(40, 10));
  checks_.Add(60, Bytes(60, 10));
  // Not written yet: kept, nothing read.
  EXPECT_EQ(Resolve(Of({{0, 45}})), OverlapChecks::Verdict::kSame);
  EXPECT_EQ(reads_, 0);
  EXPECT_FALSE(checks_.empty());
  EXPECT_EQ(Resolve(Of({{0, 50}})), OverlapChecks::Verdict::kSame);
  EXPECT_EQ(reads_, 1);
  EXPECT_EQ(Resolve(Of({{0, 50}, {55, 100}})), OverlapChecks::Verdict::kSame);
  EXPECT_EQ(reads_, 2);
  EXPECT_TRUE(checks_.empty());
  checks_.Add(0, ""); // nothing sent twice, nothing to compare
  EXPECT_TRUE(checks_.empty());
}

TEST_F(Overlaps, ADifferenceOrAnUnreadablePartIsTold) {
  std::string other = Bytes(20, 10);
  other[9] ^= 1; // the last byte alone differs
  checks_.Add(20, other);
  checks_.Add(80, Bytes(80, 10)); // not written: waits
  EXPECT_EQ(Resolve(Of({{0, 50}})), OverlapChecks::Verdict::kDiffers);
  EXPECT_FALSE(checks_.empty());
  checks_.Add(0, Bytes(0, 5));
  unreadable_ = true;
  EXPECT_EQ(Resolve(Of({{0, 50}})), OverlapChecks::Verdict::kUnreadable);
  checks_.Clear();
  EXPECT_TRUE(checks_.empty());
}

using Clock = RateLimiter::Clock;
using std::chrono::milliseconds;

TEST(RateLimiter, HoldsBackByWhatWasTaken) {
  const Clock::time_point t0{};
  RateLimiter limiter(1000, t0);
  EXPECT_EQ(limiter.WaitAt(t0), Clock::duration::zero());
  limiter.Take(500, t0); // in debt by half a second
  EXPECT_EQ(std::chrono::round<milliseconds>(limiter.WaitAt(t0)).count(), 500);
  EXPECT_EQ(limiter.WaitAt(t0 + milliseconds(500)), Clock::duration::zero());
  // A long pause saves up a quarter second of bytes, no more.
  const Clock::time_point later = t0 + std::chrono::seconds(100);
  limiter.Take(1000, later);
  EXPECT_EQ(std::chrono::round<milliseconds>(limiter.WaitAt(later)).count(),
            750);
}

TEST(RateLimiter, AverageStaysAtTheRate) {
  // Deliveries of 16 KiB taken whenever allowed, for ten simulated
  // seconds at 100 KiB/s: 1000 KiB, give or take a delivery and the burst.
  Clock::time_point now{};
  const Clock::time_point end = now + std::chrono::seconds(10);
  RateLimiter limiter(100 * 1024, now);
  int64_t taken = 0;
  while (now < end) {
    const Clock::duration wait = limiter.WaitAt(now);
    if (wait > Clock::duration::zero()) {
      now += wait;
      continue;
    }
    limiter.Take(16 * 1024, now);
    taken += 16 * 1024;
  }
  EXPECT_GE(taken, 1000 * 1024);
  EXPECT_LE(taken, 1000 * 1024 + 16 * 1024 + 25 * 1024);
}

} // namespace

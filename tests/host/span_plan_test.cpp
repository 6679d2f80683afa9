// How a file is shared out over connections: the piece size, when a busy
// connection gives up half its span, and which span a free connection
// fetches next, from what is written and what each connection holds.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include "download/span_plan.h"

std::ostream &operator<<(std::ostream &out, const NextSpan &next) {
  return out << "[" << next.span.first << ", " << next.span.end << ") from "
             << next.victim;
}

namespace {

constexpr int64_t M = 1 << 20;
using Spans = std::vector<ByteSpan>;

ByteRanges Of(const Spans &spans) {
  ByteRanges ranges;
  for (const ByteSpan &span : spans)
    ranges.Add(span.first, span.end);
  return ranges;
}

// A connection whose answer arrives at 20 MB/s, at next in [from, end).
SpanInFlight Busy(int64_t from, int64_t next, int64_t end, double rate = 20e6) {
  return {from, from, next, end, true, -1, rate};
}

// A connection that asked for [from, end) of in-flight span `of` and has
// no answer yet.
SpanInFlight Claiming(int of, int64_t from, int64_t end) {
  return {from, from, from, end, false, of, 0};
}

TEST(SpanPlan, PieceSize) {
  const struct {
    int64_t left, minSegment;
    int connections;
    int64_t piece;
  } cases[] = {
      {200 * M, 4 * M, 8, 25 * M},         // as many pieces as connections
      {200 * M + 1, 4 * M, 8, 25 * M + 1}, // rounded up: none left over
      {10 * M, 4 * M, 8, 5 * M},           // none below the smallest segment
      {2 * M + 16384, M, 4, M + 8192},     // twice the smallest: split
      {2 * M - 1, M, 4, 2 * M - 1},        // less: one piece
      {100, M, 4, 100},
      {0, M, 4, 0},
      {16 * M, 0, 4, 4 * M}, // no smallest segment given
  };
  for (const auto &c : cases)
    EXPECT_EQ(PieceSize(c.left, c.minSegment, c.connections), c.piece)
        << c.left << " over " << c.connections;
}

TEST(SpanPlan, WorthSplitting) {
  constexpr double rate = 20e6; // bytes a second
  const struct {
    int64_t left;
    double rate, startup;
    bool split;
  } cases[] = {
      {8 * M, 0, 0, true},          // half at least the smallest segment
      {2 * M, rate, 0.001, true},   // 100 ms left, a 1 ms start
      {2 * M, 0, 0.001, false},     // its speed not known yet
      {2 * M, rate, 0.03, false},   // starting takes too long for it
      {M / 2, rate, 0.0001, false}, // ends within 50 ms anyway
      {2 * kSmallestTailHalf - 1, 1e3, 0, false}, // halves too small
      {2 * kSmallestTailHalf, 1e3, 0.001, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(WorthSplitting(c.left, 4 * M, c.rate, c.startup), c.split)
        << c.left << " at " << c.rate << ", start " << c.startup;
}

// The plan of a file of total bytes with the smallest segment 1 MiB, done
// written, shared out over shareOver connections (0: not shared out).
TEST(SpanPlan, NextSpan) {
  const struct {
    const char *what;
    Spans done;
    int64_t total;
    int shareOver;
    std::vector<SpanInFlight> inFlight;
    double startup;
    std::optional<NextSpan> next;
  } cases[] = {
      {"a file of unknown size is never shared", {}, -1, 0, {}, 0, {}},
      {"unknown size, with a connection on it",
       {{0, M}},
       -1,
       0,
       {Busy(M, 2 * M, -1)},
       0,
       {}},
      {"nothing written, no one on it: all of it",
       {},
       16 * M,
       0,
       {},
       0,
       NextSpan{{0, 16 * M}, -1}},
      {"shared out: the piece after the first connection's",
       {},
       16 * M,
       4,
       {Busy(0, 0, 4 * M)},
       0,
       NextSpan{{4 * M, 8 * M}, -1}},
      {"the largest gap, cut to a piece",
       {{0, 2 * M}, {6 * M, 7 * M}},
       16 * M,
       4, // 13 MiB left: pieces of 3.25 MiB
       {Busy(2 * M, 3 * M, 6 * M)},
       0,
       NextSpan{{7 * M, 7 * M + 13 * M / 4}, -1}},
      {"of gaps the same size, the first",
       {},
       12 * M,
       0,
       {Busy(4 * M, 5 * M, 8 * M)},
       0,
       NextSpan{{0, 4 * M}, -1}},
      {"bytes a connection has yet to write are its own",
       {},
       4 * M,
       0,
       {{0, 0, 3 * M, 4 * M, true, -1, 20e6}},
       0,
       {}},
      {"not shared out: nothing is taken from a busy connection",
       {{0, M}},
       8 * M,
       0,
       {Busy(M, 2 * M, 8 * M)},
       0,
       {}},
      {"no gap: half of the most that is left",
       {{0, 2 * M}, {8 * M, 13 * M}},
       16 * M,
       2,
       {Busy(0, 2 * M, 8 * M), Busy(8 * M, 13 * M, 16 * M)},
       0,
       NextSpan{{5 * M, 8 * M}, 0}},
      {"a connection not answered yet keeps its span",
       {},
       16 * M,
       2,
       {{0, 0, 2 * M, 8 * M, false, -1, 0}, Busy(8 * M, 13 * M, 16 * M)},
       0,
       NextSpan{{13 * M + 3 * M / 2, 16 * M}, 1}},
      {"what another claimed is not left to take",
       {},
       16 * M,
       2,
       {Busy(0, 2 * M, 8 * M), Busy(8 * M, 12 * M, 16 * M),
        Claiming(0, 5 * M, 8 * M)},
       0,
       NextSpan{{14 * M, 16 * M}, 1}},
      {"a claimed rest is split again, from what stays",
       {},
       16 * M,
       2,
       {Busy(0, 2 * M, 8 * M), Claiming(0, 5 * M, 8 * M),
        Busy(8 * M, 12 * M, 16 * M), Claiming(2, 14 * M, 16 * M)},
       0,
       NextSpan{{2 * M + 3 * M / 2, 5 * M}, 0}},
      {"near the end: a fast connection's last MiB is split",
       {},
       16 * M,
       2,
       {Busy(0, 15 * M, 16 * M)},
       0.001,
       NextSpan{{15 * M + M / 2, 16 * M}, 0}},
      {"near the end: not when a request starts too slowly",
       {},
       16 * M,
       2,
       {Busy(0, 15 * M, 16 * M)},
       0.02,
       {}},
      {"near the end: not while its speed is not known",
       {},
       16 * M,
       2,
       {Busy(0, 15 * M, 16 * M, 0)},
       0.001,
       {}},
      {"a span that is through gives nothing",
       {{0, 16 * M}},
       16 * M,
       2,
       {Busy(8 * M, 16 * M, 16 * M)},
       0,
       {}},
      {"the whole file written: nothing", {{0, 16 * M}}, 16 * M, 2, {}, 0, {}},
      {"the end of the file: the last gap",
       {{0, 16 * M - 100}},
       16 * M,
       0,
       {},
       0,
       NextSpan{{16 * M - 100, 16 * M}, -1}},
  };
  for (const auto &c : cases) {
    SpanPlan plan(M);
    plan.Resume(Of(c.done), c.total);
    if (c.shareOver > 0)
      plan.ShareOut(c.shareOver);
    EXPECT_EQ(plan.Next(c.inFlight, c.startup), c.next) << c.what;
  }
}

TEST(SpanPlan, FirstRequestOfARun) {
  const struct {
    Spans done;
    int64_t total;
    ByteSpan first; // end -1: to the file's end
  } cases[] = {
      {{}, -1, {0, -1}},
      {{{0, 500}}, -1, {500, -1}}, // unknown size: on from the start
      {{{100, 500}}, -1, {0, -1}}, // ... or from 0 when it has a gap
      {{}, 1000, {0, 1000}},       // the first gap
      {{{0, 300}, {600, 700}}, 1000, {300, 600}},
      {{{200, 1000}}, 1000, {0, 200}},
      {{{0, 1000}}, 1000, {1000, -1}}, // all there: asks past the end
  };
  for (const auto &c : cases) {
    SpanPlan plan(M);
    plan.Resume(Of(c.done), c.total);
    EXPECT_EQ(plan.First(), c.first) << c.total;
  }
}

TEST(SpanPlan, SharingOut) {
  const struct {
    const char *what;
    Spans done;
    int64_t total;
    int connections;
    bool splittable;
    int64_t piece;
  } cases[] = {
      {"four pieces", {}, 16 * M, 4, true, 4 * M},
      {"what is written is not shared", {{0, 4 * M}}, 16 * M, 4, true, 3 * M},
      {"twice the smallest segment", {}, 2 * M, 4, true, M},
      {"less", {}, 2 * M - 1, 4, false, 0},
      {"one connection", {}, 16 * M, 1, false, 0},
      {"size not known", {}, -1, 4, false, 0},
  };
  for (const auto &c : cases) {
    SpanPlan plan(M);
    plan.Resume(Of(c.done), c.total);
    EXPECT_EQ(plan.Splittable(c.connections), c.splittable) << c.what;
    if (!c.splittable)
      continue;
    EXPECT_EQ(plan.ShareOut(c.connections), c.piece) << c.what;
    EXPECT_TRUE(plan.segmented());
    EXPECT_FALSE(plan.Splittable(c.connections)) << c.what << ": shared twice";
  }
}

TEST(SpanPlan, WrittenWholeAndStartingOver) {
  SpanPlan plan(M);
  plan.Resume({}, 8 * M);
  plan.ShareOut(4);
  EXPECT_FALSE(plan.Whole());
  plan.Written(0, 6 * M);
  plan.Written(6 * M, 8 * M);
  EXPECT_TRUE(plan.Whole());
  plan.ClipTo(7 * M);
  EXPECT_FALSE(plan.Whole());

  // Starting over on one connection keeps the size of the pieces that
  // spans are given out in; forgetting the file drops it with the size.
  plan.Restart(16 * M);
  EXPECT_FALSE(plan.segmented());
  EXPECT_EQ(plan.done().Covered(), 0);
  EXPECT_EQ(plan.Next({}, 0), (NextSpan{{0, 2 * M}, -1}));
  plan.Forget();
  EXPECT_EQ(plan.total(), -1);
  EXPECT_FALSE(plan.Whole());
  plan.SizeKnown(16 * M);
  EXPECT_EQ(plan.Next({}, 0), (NextSpan{{0, 16 * M}, -1}));
  EXPECT_FALSE(plan.Whole());
  plan.SizeKnown(0);
  EXPECT_TRUE(plan.Whole()); // an empty file is whole
}

} // namespace

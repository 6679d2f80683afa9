// How a file is shared out over connections: which span a connection
// fetches next, when a busy connection gives up the second half of its
// span, and when the file is whole. Pure logic over byte counts: the
// transfers tell it what is written and where each connection is, and the
// speeds and times it weighs come in as arguments.
#ifndef PLGHOST_SPAN_PLAN_H
#define PLGHOST_SPAN_PLAN_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "download/byte_ranges.h"

// The smallest half that a connection takes over near the end of a file.
constexpr int64_t kSmallestTailHalf = 128 * 1024;

// The size of each piece when `left` bytes are shared out at once over at
// most `connections`, none smaller than minSegment: left itself when it is
// less than twice minSegment.
int64_t PieceSize(int64_t left, int64_t minSegment, int connections);

// Whether a free connection should take the second half of the `left`
// bytes a busy one still has to fetch. Always when that half is at least
// minSegment; below it (down to kSmallestTailHalf), when the busy
// connection, at `rate` bytes a second, would take clearly longer than a
// new request needs to start (`startup` seconds) and fetch its half.
bool WorthSplitting(int64_t left, int64_t minSegment, double rate,
                    double startup);

// A connection that holds a span, as the plan sees it.
struct SpanInFlight {
  int64_t from = 0;      // where its span starts
  int64_t unwritten = 0; // its first byte not yet written
  int64_t next = 0;      // the next byte of its span to arrive
  int64_t end = -1;      // one past its span; -1: the file's end, not known
  bool answered = false; // its answer has begun to arrive
  // The span in flight (an index) whose end it takes over, until the
  // server's answer confirms it; -1: none.
  int claimOf = -1;
  double rate = 0; // bytes a second since its answer began; 0: not known
};

// Work for a free connection: a span, and the span in flight that gives
// it up (an index; -1: no one fetches it).
struct NextSpan {
  ByteSpan span;
  int victim = -1;
  bool operator==(const NextSpan &) const = default;
};

class SpanPlan {
public:
  explicit SpanPlan(int64_t minSegment) : minSegment_(minSegment) {}

  // What an earlier run wrote of a file of total bytes (-1: not known).
  void Resume(ByteRanges done, int64_t total);
  // Nothing is written of a file of total bytes, fetched over one
  // connection until it is shared out again.
  void Restart(int64_t total);
  // Nothing is known of the file: Restart(-1), and the size of the pieces
  // it was shared out in is forgotten too.
  void Forget();
  void Written(int64_t first, int64_t end) { done_.Add(first, end); }
  // Only the bytes before end are taken as written.
  void ClipTo(int64_t end) { done_.ClipTo(end); }
  // The size the server told while nothing said it before.
  void SizeKnown(int64_t total) { total_ = total; }

  // What the first request of a run asks for (end -1: to the file's end):
  // the first gap; a file of unknown size only ever grows from its start;
  // with nothing missing, from the size on, whose refusal tells that the
  // file is still that long.
  ByteSpan First() const;

  // Whether the file can now be shared out over that many connections.
  bool Splittable(int connections) const;
  // Shares out what is left at once in equal pieces, one a connection;
  // the size of the pieces.
  int64_t ShareOut(int connections);

  // Work for a connection that has none, with inFlight the connections
  // that hold spans: the largest span that no one fetches (no larger than
  // a piece), else, once shared out, the second half of the largest
  // unclaimed rest of a span being fetched, when WorthSplitting says so;
  // startup is how long a request takes to be answered, in seconds.
  std::optional<NextSpan> Next(const std::vector<SpanInFlight> &inFlight,
                               double startup) const;
  // The bytes of inFlight[at]'s span that no other connection has claimed.
  static int64_t Unclaimed(const std::vector<SpanInFlight> &inFlight,
                           size_t at);

  // Every byte of a file of known size is written.
  bool Whole() const { return total_ >= 0 && done_.CoversAll(total_); }

  const ByteRanges &done() const { return done_; }
  int64_t total() const { return total_; }
  bool segmented() const { return segmented_; }

private:
  int64_t minSegment_;
  ByteRanges done_;        // the bytes that are written
  int64_t total_ = -1;     // the file's size, when known
  bool segmented_ = false; // spans may go to more connections
  int64_t pieceSize_ = 0;  // of the pieces the file was shared out in
};

#endif

#include "download/span_plan.h"

#include <algorithm>
#include <utility>

int64_t PieceSize(int64_t left, int64_t minSegment, int connections) {
  if (left <= 0)
    return 0;
  const int64_t pieces = std::clamp<int64_t>(
      left / std::max<int64_t>(minSegment, 1), 1, std::max(connections, 1));
  return (left + pieces - 1) / pieces;
}

bool WorthSplitting(int64_t left, int64_t minSegment, double rate,
                    double startup) {
  if (left >= 2 * minSegment)
    return true;
  if (left < 2 * kSmallestTailHalf || rate <= 0)
    return false;
  // Alone, the busy connection needs left / rate; shared, each half needs
  // left / (2 * rate) and the new one startup on top. A margin of two
  // startups, and nothing split that ends within 50 ms anyway.
  const double alone = static_cast<double>(left) / rate;
  return alone > 0.05 && alone / 2 > 2 * startup;
}

void SpanPlan::Resume(ByteRanges done, int64_t total) {
  done_ = std::move(done);
  total_ = total;
}

void SpanPlan::Restart(int64_t total) {
  done_.Clear();
  total_ = total;
  segmented_ = false;
}

void SpanPlan::Forget() {
  Restart(-1);
  pieceSize_ = 0;
}

ByteSpan SpanPlan::First() const {
  if (total_ < 0) {
    const auto &spans = done_.spans();
    return {spans.empty() || spans.front().first > 0 ? 0 : spans.front().end,
            -1};
  }
  const std::vector<ByteSpan> gaps = done_.Missing(total_);
  return gaps.empty() ? ByteSpan{total_, -1} : gaps.front();
}

bool SpanPlan::Splittable(int connections) const {
  return !segmented_ && connections > 1 && total_ >= 0 &&
         total_ >= 2 * minSegment_;
}

int64_t SpanPlan::ShareOut(int connections) {
  segmented_ = true;
  pieceSize_ = PieceSize(total_ - done_.Covered(), minSegment_, connections);
  return pieceSize_;
}

int64_t SpanPlan::Unclaimed(const std::vector<SpanInFlight> &inFlight,
                            size_t at) {
  int64_t end = inFlight[at].end;
  for (const SpanInFlight &other : inFlight) {
    if (other.claimOf == static_cast<int>(at))
      end = std::min(end, other.from);
  }
  return end - inFlight[at].next;
}

std::optional<NextSpan>
SpanPlan::Next(const std::vector<SpanInFlight> &inFlight,
               double startup) const {
  if (total_ < 0)
    return std::nullopt;
  ByteRanges owned = done_;
  for (const SpanInFlight &s : inFlight)
    owned.Add(s.unwritten, s.end);
  std::optional<ByteSpan> largest;
  for (const ByteSpan &gap : owned.Missing(total_)) {
    if (!largest || gap.size() > largest->size())
      largest = gap;
  }
  if (largest && pieceSize_ > 0 && largest->size() > pieceSize_)
    largest->end = largest->first + pieceSize_;
  if (largest)
    return NextSpan{*largest, -1};
  if (!segmented_)
    return std::nullopt;
  int64_t most = 0;
  int victim = -1;
  for (size_t i = 0; i < inFlight.size(); ++i) {
    const SpanInFlight &s = inFlight[i];
    if (s.claimOf >= 0 || !s.answered || s.end < 0)
      continue;
    const int64_t left = Unclaimed(inFlight, i);
    if (left > most) {
      most = left;
      victim = static_cast<int>(i);
    }
  }
  if (victim < 0 ||
      !WorthSplitting(most, minSegment_, inFlight[victim].rate, startup)) {
    return std::nullopt;
  }
  const int64_t next = inFlight[victim].next;
  return NextSpan{{next + most / 2, next + most}, victim};
}

#include "download/span_plan.h"

#include <algorithm>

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

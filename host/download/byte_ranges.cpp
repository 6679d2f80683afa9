/*
 * Set arithmetic over spans that Add keeps sorted, non-empty and apart, since spans that touch are
 * joined at once. The queries lean on that form: a binary search by span end yields the one span
 * that can answer, and equal sets have equal span lists.
 */
#include "download/byte_ranges.h"

#include <algorithm>

void ByteRanges::Add(int64_t first, int64_t end) {
  if (first >= end)
    return;
  // The first span that ends at or after first can join it.
  auto it = std::lower_bound(
      spans_.begin(), spans_.end(), first,
      [](const ByteSpan &span, int64_t at) { return span.end < at; });
  // With 0-10 and 20-30 held, Add(10, 20) starts at 0-10, whose end is not below 10, and takes in
  // both, leaving 0-30.
  auto last = it;
  while (last != spans_.end() && last->first <= end) {
    first = std::min(first, last->first);
    end = std::max(end, last->end);
    ++last;
  }
  // erase returns the place where the joined span keeps the order, also when nothing was joined.
  it = spans_.erase(it, last);
  spans_.insert(it, ByteSpan{first, end});
}

void ByteRanges::ClipTo(int64_t end) {
  // A span starting at end would be empty once cut, so it goes too.
  while (!spans_.empty() && spans_.back().first >= end)
    spans_.pop_back();
  if (!spans_.empty() && spans_.back().end > end)
    spans_.back().end = end;
}

int64_t ByteRanges::Covered() const {
  int64_t bytes = 0;
  for (const ByteSpan &span : spans_)
    bytes += span.size();
  return bytes;
}

bool ByteRanges::Contains(int64_t at) const {
  const auto it = std::upper_bound(
      spans_.begin(), spans_.end(), at,
      [](int64_t pos, const ByteSpan &span) { return pos < span.end; });
  return it != spans_.end() && it->first <= at;
}

bool ByteRanges::ContainsAll(int64_t first, int64_t end) const {
  if (first >= end)
    return true;
  const auto it = std::upper_bound(
      spans_.begin(), spans_.end(), first,
      [](int64_t pos, const ByteSpan &span) { return pos < span.end; });
  // Touching spans are joined, so a run without gaps lies in one span.
  return it != spans_.end() && it->first <= first && it->end >= end;
}

int64_t ByteRanges::RunBefore(int64_t at) const {
  // Searching for at - 1 makes a span's own end count: with 0-10 held, 10 gives 10 and 12 gives 0.
  const auto it = std::upper_bound(
      spans_.begin(), spans_.end(), at - 1,
      [](int64_t pos, const ByteSpan &span) { return pos < span.end; });
  if (it == spans_.end() || it->first > at - 1)
    return 0;
  return at - it->first;
}

bool ByteRanges::CoversAll(int64_t size) const {
  return size <= 0 || (!spans_.empty() && spans_.front().first <= 0 &&
                       spans_.front().end >= size);
}

std::vector<ByteSpan> ByteRanges::Missing(int64_t size) const {
  std::vector<ByteSpan> gaps;
  int64_t at = 0;
  for (const ByteSpan &span : spans_) {
    if (span.first >= size)
      break;
    if (span.first > at)
      gaps.push_back({at, span.first});
    at = std::max(at, span.end);
  }
  if (at < size)
    gaps.push_back({at, size});
  return gaps;
}

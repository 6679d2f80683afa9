// A set of byte positions of a file, kept as sorted, disjoint, half-open
// spans [first, end): the bytes of a download that are on disk.
#ifndef PLGHOST_BYTE_RANGES_H
#define PLGHOST_BYTE_RANGES_H

#include <cstdint>
#include <vector>

struct ByteSpan {
  int64_t first = 0;
  int64_t end = 0; // one past the last byte
  int64_t size() const { return end - first; }
  bool operator==(const ByteSpan &) const = default;
};

class ByteRanges {
public:
  // Adds [first, end), joining it with the spans it touches; an empty or
  // reversed span adds nothing.
  void Add(int64_t first, int64_t end);
  // Keeps only the bytes before end.
  void ClipTo(int64_t end);
  void Clear() { spans_.clear(); }

  const std::vector<ByteSpan> &spans() const { return spans_; }
  int64_t Covered() const;
  bool Contains(int64_t at) const;
  // Whether every byte of [first, end) is in the set (an empty span is).
  bool ContainsAll(int64_t first, int64_t end) const;
  // How many bytes just before at are in the set without a gap: 0 when
  // byte at - 1 is not.
  int64_t RunBefore(int64_t at) const;
  // Whether every byte of [0, size) is in the set.
  bool CoversAll(int64_t size) const;
  // The spans of [0, size) that are not in the set, in order.
  std::vector<ByteSpan> Missing(int64_t size) const;

  bool operator==(const ByteRanges &) const = default;

private:
  std::vector<ByteSpan> spans_;
};

#endif

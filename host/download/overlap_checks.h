// Bytes of a download that two answers both sent: a request that reaches
// back into bytes already written, or reads on past its span into bytes
// another connection writes. Where the two differ, the file changed on the
// server between the answers, whether or not the server gives validators
// (ETag, Last-Modified) to tell.
#ifndef PLGHOST_OVERLAP_CHECKS_H
#define PLGHOST_OVERLAP_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download/byte_ranges.h"

// How many bytes a request reaches back or reads on: enough that two
// versions of a file almost surely differ there, little beside a span.
constexpr int64_t kOverlapBytes = 16 * 1024;

class OverlapChecks {
public:
  enum class Verdict {
    kSame,       // every check whose bytes are written agreed; the rest wait
    kDiffers,    // a check disagreed with what is written
    kUnreadable, // the written bytes could not be read back
  };
  // Reads n written bytes at `at` into out; false on a read error.
  using ReadAt = std::function<bool(int64_t at, char *out, size_t n)>;

  // Bytes an answer sent for [at, at + bytes.size()).
  void Add(int64_t at, std::string bytes);
  // Compares, and forgets, every check whose bytes done says are written.
  Verdict Resolve(const ByteRanges &done, const ReadAt &read);
  bool empty() const { return checks_.empty(); }
  void Clear() { checks_.clear(); }

private:
  struct Check {
    int64_t at = 0;
    std::string bytes;
  };
  std::vector<Check> checks_;
};

#endif

// The Content-Range of a server's answer to a range request.
#ifndef PLGHOST_CONTENT_RANGE_H
#define PLGHOST_CONTENT_RANGE_H

#include <cstdint>
#include <optional>
#include <string>

// A Content-Range value "bytes FIRST-LAST/TOTAL" ("*" for an unknown total:
// -1), or "bytes */TOTAL" (first -1). Nothing when it is not one.
struct ContentRange {
  int64_t first = -1;
  int64_t last = -1;
  int64_t total = -1;
  bool operator==(const ContentRange &) const = default;
};
std::optional<ContentRange> ParseContentRange(const std::string &value);

#endif

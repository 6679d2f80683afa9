// The one byte range of a Range request header, checked against a size.
#ifndef PLG_SIM_BYTE_RANGE_H
#define PLG_SIM_BYTE_RANGE_H

#include <cstdint>
#include <string_view>

struct RangeRequest {
  enum Kind {
    kWhole,         // no range, or one this server answers in full
    kPartial,       // first..last, both inclusive and inside the size
    kUnsatisfiable, // starts at or past the end
  };
  Kind kind = kWhole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Reads "bytes=N-", "bytes=N-M" (M clamped to the end) and "bytes=-N" (the
// last N bytes). Several ranges or a header it cannot read give kWhole, as
// a server may answer those with the whole file.
RangeRequest ParseRange(std::string_view header, std::uint64_t size);

#endif

// What plghost reads of a server's byte ranges: Content-Range and
// Content-Length of the last response of a header block, and the set of
// spans of a part that are on disk (ByteRanges), under any sequence of
// additions and cuts.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/number_text.h"
#include "download/byte_ranges.h"
#include "download/download.h"
#include "download/part_control.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "net/response_headers.h"

namespace {

constexpr int64_t kMax63 = 999'999'999'999'999'999; // 18 digits

std::vector<std::string> HeaderLines(const std::string &block) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= block.size()) {
    size_t end = block.find('\n', start);
    if (end == std::string::npos)
      end = block.size();
    std::string line = block.substr(start, end - start);
    // As the HTTP client keeps them: no line ends, no empty lines.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
      line.pop_back();
    if (!line.empty())
      lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

void CheckHeaders(const std::string &block) {
  const std::vector<std::string> last = LastResponseHeaders(HeaderLines(block));
  const std::string value = HeaderValue(last, "Content-Range");
  const std::optional<ContentRange> range = ParseContentRange(value);
  if (range) {
    FUZZ_REQUIRE(range->total >= -1 && range->total <= kMax63,
                 Quoted(value) << ": total " << range->total);
    if (range->first >= 0) {
      FUZZ_REQUIRE(range->first <= range->last && range->last <= kMax63 &&
                       (range->total < 0 || range->last < range->total),
                   Quoted(value) << ": " << range->first << "-" << range->last
                                 << "/" << range->total);
    } else {
      FUZZ_REQUIRE(range->first == -1 && range->last == -1 && range->total >= 0,
                   Quoted(value) << ": " << range->first << "-" << range->last
                                 << "/" << range->total);
    }
    // The same range written plainly reads the same.
    const std::string total =
        range->total < 0 ? "*" : std::to_string(range->total);
    const std::string plain =
        range->first < 0 ? "bytes */" + total
                         : "bytes " + std::to_string(range->first) + "-" +
                               std::to_string(range->last) + "/" + total;
    FUZZ_REQUIRE(ParseContentRange(plain) == range,
                 Quoted(value) << " and " << Quoted(plain) << " differ");
  }
  // Whitespace around the field value is no part of it.
  FUZZ_REQUIRE(
      ParseContentRange(HeaderValue({"Content-Range: \t" + value + " \t"},
                                    "content-range")) == range,
      Quoted(value) << " reads otherwise with blanks around it");

  const std::string length = HeaderValue(last, "Content-Length");
  const std::optional<int64_t> size = ParseDecimal(length);
  if (size) {
    FUZZ_REQUIRE(*size >= 0 && *size <= kMax63, Quoted(length)
                                                    << " read as " << *size);
  }
}

// Checks the set against what it must be: sorted, disjoint, not touching,
// no empty span; and, when model is given (one flag a byte), that set.
void CheckRanges(const ByteRanges &ranges, const std::vector<bool> *model,
                 int64_t size) {
  const std::vector<ByteSpan> &spans = ranges.spans();
  int64_t covered = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    FUZZ_REQUIRE(spans[i].first >= 0 && spans[i].first < spans[i].end,
                 "span " << i << ": [" << spans[i].first << ", " << spans[i].end
                         << ")");
    FUZZ_REQUIRE(i == 0 || spans[i - 1].end < spans[i].first,
                 "spans " << i - 1 << " and " << i << " overlap or touch: "
                          << spans[i - 1].end << ", " << spans[i].first);
    covered += spans[i].size();
  }
  FUZZ_REQUIRE(ranges.Covered() == covered,
               "Covered() " << ranges.Covered() << ", the spans " << covered);

  // [0, size) is the missing spans and the covered ones, each byte once.
  std::vector<ByteSpan> tiles = ranges.Missing(size);
  for (const ByteSpan &gap : tiles) {
    FUZZ_REQUIRE(gap.first < gap.end, "an empty gap at " << gap.first);
  }
  for (const ByteSpan &span : spans) {
    if (span.first < size)
      tiles.push_back({span.first, std::min(span.end, size)});
  }
  std::sort(
      tiles.begin(), tiles.end(),
      [](const ByteSpan &a, const ByteSpan &b) { return a.first < b.first; });
  int64_t at = 0;
  for (const ByteSpan &tile : tiles) {
    FUZZ_REQUIRE(tile.first == at, "[0, " << size
                                          << ") has a hole or overlap at " << at
                                          << " (next " << tile.first << ")");
    at = tile.end;
  }
  FUZZ_REQUIRE(at == std::max<int64_t>(size, 0),
               "[0, " << size << ") tiled up to " << at);
  FUZZ_REQUIRE(ranges.CoversAll(size) == ranges.Missing(size).empty(),
               "CoversAll(" << size << ") and Missing disagree");

  if (model == nullptr)
    return;
  for (int64_t i = 0; i < static_cast<int64_t>(model->size()); ++i) {
    FUZZ_REQUIRE(ranges.Contains(i) == (*model)[i],
                 "byte " << i << ": Contains " << ranges.Contains(i)
                         << ", added " << (*model)[i]);
  }
}

} // namespace

// Input: a header block (lines ended by LF, CR LF or a zero byte), then
// a mode byte (odd: positions below 300, checked byte by byte; even: any
// position below 10^18), then operations: a kind byte (0: Add, 1: ClipTo,
// 2: Clear) and two 32-bit numbers each.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  CheckHeaders(in.Text());

  const bool small = (in.Byte() & 1) != 0;
  constexpr int64_t kSmall = 300;
  std::vector<bool> model(small ? kSmall : 0, false);
  const auto position = [&](uint32_t low, uint32_t high) -> int64_t {
    if (small)
      return low % kSmall;
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32 | low) %
                                static_cast<uint64_t>(kMax63 + 1));
  };
  ByteRanges ranges;
  for (int ops = 0; ops < 64; ++ops) {
    const uint8_t kind = in.Byte() % 3;
    const auto a = static_cast<uint32_t>(in.Int());
    const auto b = static_cast<uint32_t>(in.Int());
    const int64_t first = position(a, small ? 0 : b);
    const int64_t second = position(b, small ? 0 : a);
    if (kind == 0) {
      ranges.Add(first, second);
      for (int64_t i = first; small && i < second; ++i)
        model[i] = true;
    } else if (kind == 1) {
      ranges.ClipTo(first);
      for (int64_t i = first; small && i < kSmall; ++i)
        model[i] = false;
    } else {
      ranges.Clear();
      model.assign(model.size(), false);
    }
    CheckRanges(ranges, small ? &model : nullptr, second);
    if (a == 0 && b == 0)
      break; // the input is spent
  }
  return 0;
}

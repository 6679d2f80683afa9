// CopyText and CopyFrom against the copy rule worked out in wide integers.
#include <algorithm>
#include <climits>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "text_utils.h"

namespace {

// Positions count from 1. A start below 1 is moved to 1 and count stays as given, so ("abc", -1,
// 2) gives "ab".
std::string Copy(const std::string &text, long long start, long long count) {
  start = std::max(start, 1LL);
  const long long len = static_cast<long long>(text.size());
  // Past this test start lies in 1..len, so start - 1 is a valid index; an empty text ends here,
  // as start is at least 1.
  if (count < 0 || start > len)
    return {};
  // Capped by what is left, without forming start + count, which could overflow: "abcde" from 4
  // for 10 takes min(10, 2), "de".
  return text.substr(static_cast<size_t>(start - 1),
                     static_cast<size_t>(std::min(count, len - start + 1)));
}

} // namespace

// Input: start (int32), count (int32), text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const int start = in.Int();
  const int count = in.Int();
  const std::string text = in.Text();

  const std::string got = CopyText(text, start, count);
  const std::string want = Copy(text, start, count);
  FUZZ_REQUIRE(got == want, "CopyText(" << Quoted(text) << ", " << start << ", "
                                        << count << ") = " << Quoted(got)
                                        << ", want " << Quoted(want));

  const std::string rest = CopyFrom(text, start);
  // With this count the cap picks the remaining length.
  const std::string wantRest = Copy(text, start, LLONG_MAX);
  FUZZ_REQUIRE(rest == wantRest, "CopyFrom(" << Quoted(text) << ", " << start
                                             << ") = " << Quoted(rest)
                                             << ", want " << Quoted(wantRest));
  return 0;
}

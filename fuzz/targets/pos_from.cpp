// PosFrom and Pos against a scan of every start position in turn.
#include <algorithm>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "text_utils.h"

namespace {

// 1-based start of the first exact occurrence of pattern that starts at or
// after offset; 0 when there is none.
long long FirstFrom(const std::string &pattern, const std::string &text,
                    long long offset) {
  if (pattern.empty())
    return 0;
  const long long n = static_cast<long long>(pattern.size());
  const long long len = static_cast<long long>(text.size());
  for (long long p = std::max(offset, 1LL); p + n - 1 <= len; ++p) {
    if (text.compare(p - 1, pattern.size(), pattern) == 0)
      return p;
  }
  return 0;
}

} // namespace

// Input: offset (int32), pattern, text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const int offset = in.Int();
  const std::string pattern = in.Text();
  const std::string text = in.Text();

  const int got = PosFrom(pattern, text, offset);
  const long long want = FirstFrom(pattern, text, offset);
  FUZZ_REQUIRE(got == want, "PosFrom(" << Quoted(pattern) << ", "
                                       << Quoted(text) << ", " << offset
                                       << ") = " << got << ", want " << want);

  const int first = Pos(pattern, text);
  const long long wantFirst = FirstFrom(pattern, text, 1);
  FUZZ_REQUIRE(first == wantFirst, "Pos(" << Quoted(pattern) << ", "
                                          << Quoted(text) << ") = " << first
                                          << ", want " << wantFirst);
  return 0;
}

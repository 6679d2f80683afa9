// BackPos against a forward scan that keeps the last occurrence ending
// before the position, and against itself with the pattern's letter case
// changed where the comparison ignores it.
#include <algorithm>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "text_utils.h"

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

char SwapAsciiCase(char c) {
  if (c >= 'a' && c <= 'z')
    return char(c - 32);
  return AsciiLower(c);
}

// The first byte in either code-page case, the others with ASCII folding.
bool MatchesAt(const std::string &pattern, const std::string &text,
               size_t start) {
  const char t = text[start];
  const char p = pattern[0];
  if (t != p && t != LowerCase(p) && t != UpperCase(p))
    return false;
  for (size_t k = 1; k < pattern.size(); ++k) {
    if (AsciiLower(text[start + k]) != AsciiLower(pattern[k]))
      return false;
  }
  return true;
}

long long LastBefore(const std::string &pattern, const std::string &text,
                     long long position) {
  if (pattern.empty() || text.empty() || pattern.size() > text.size())
    return -1;
  const long long n = static_cast<long long>(pattern.size());
  const long long limit =
      std::min(position, static_cast<long long>(text.size()));
  long long last = -1;
  for (long long p = 1; p + n - 1 < limit; ++p) {
    if (MatchesAt(pattern, text, static_cast<size_t>(p - 1)))
      last = p;
  }
  return last;
}

std::string WithFirst(std::string pattern, char first) {
  pattern[0] = first;
  return pattern;
}

} // namespace

// Input: position (int32), pattern, text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const int position = in.Int();
  const std::string pattern = in.Text();
  const std::string text = in.Text();

  const int got = BackPos(pattern, text, position);
  const long long want = LastBefore(pattern, text, position);
  FUZZ_REQUIRE(got == want, "BackPos(" << Quoted(pattern) << ", "
                                       << Quoted(text) << ", " << position
                                       << ") = " << got << ", want " << want);
  if (pattern.empty())
    return 0;

  // Neither the code-page case of the first byte nor the ASCII case of
  // the others can change the answer.
  std::string swapped = pattern;
  std::transform(swapped.begin() + 1, swapped.end(), swapped.begin() + 1,
                 SwapAsciiCase);
  for (const std::string &variant :
       {WithFirst(pattern, LowerCase(pattern[0])),
        WithFirst(pattern, UpperCase(pattern[0])), swapped}) {
    const int other = BackPos(variant, text, position);
    FUZZ_REQUIRE(other == got, "BackPos(" << Quoted(variant) << ", "
                                          << Quoted(text) << ", " << position
                                          << ") = " << other << " but with "
                                          << Quoted(pattern) << " " << got);
  }
  return 0;
}

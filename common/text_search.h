// The scanning loops under the text functions of text_utils and
// form_reader. Positions here are 0-based offsets; npos means none. Where
// the processor offers SSE2 they test 16 bytes at a time, elsewhere they
// take plain loops; both give the same results.
#ifndef PLG_COMMON_TEXT_SEARCH_H
#define PLG_COMMON_TEXT_SEARCH_H

#include <cstddef>
#include <string_view>

namespace textsearch {

constexpr size_t npos = std::string_view::npos;

// Start of the first exact occurrence of pattern that starts at or after
// from; npos when there is none or pattern is empty.
size_t FindExact(std::string_view text, std::string_view pattern, size_t from);

// The occurrences of pattern in text where a text byte matches pattern[k]
// or upper[k] (upper is as long as pattern, and not empty), found from
// left to right. It keeps what it learnt of the text from one call to the
// next; the results do not depend on it.
class EitherCaseSearch {
public:
  EitherCaseSearch(std::string_view text, std::string_view pattern,
                   std::string_view upper);

  // Start of the first occurrence that starts in [from, limit); npos when
  // there is none. Needs limit + pattern.size() - 1 <= text.size().
  size_t Find(size_t from, size_t limit);

private:
  bool MatchesAt(size_t at) const;

  std::string_view text_, pattern_, upper_;
  // The pattern position whose byte memchr leaps to, one that matches only
  // itself and is rare in pages; npos when there is none, or when leaping
  // stopped paying.
  size_t skip_ = npos;
  size_t falseStarts_ = 0;
  size_t leapt_ = 0; // bytes covered by leaps
};

// Start of the last occurrence that starts before end of first followed by
// rest: text[p] is first or firstOther, and text[p + 1 + k] equals rest[k]
// under ASCII folding. Needs end + rest.size() <= text.size(); npos when
// there is none.
size_t FindLastFolded(std::string_view text, char first, char firstOther,
                      std::string_view rest, size_t end);

// Position of the first byte of text at or after from that occurs in chars;
// npos when none.
size_t FindFirstOf(std::string_view text, std::string_view chars,
                   size_t from = 0);

} // namespace textsearch

#endif

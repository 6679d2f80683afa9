// ReplaceNoCase against a left-to-right rewrite, and with the pattern as
// its own replacement.
#include <algorithm>

#include "form_reader.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "text_utils.h"

namespace {

bool SmallLetter(char p) { return LowerCase(p) == p && UpperCase(p) != p; }

bool Matches(char c, char p) {
  return c == p || (SmallLetter(p) && LowerCase(c) == p);
}

std::string Rewrite(const std::string &text, const std::string &pattern,
                    const std::string &replacement) {
  if (pattern.empty())
    return text;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool match = i + pattern.size() <= text.size();
    for (size_t k = 0; match && k < pattern.size(); ++k)
      match = Matches(text[i + k], pattern[k]);
    if (match) {
      out += replacement;
      i += pattern.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

} // namespace

// Input: text, pattern, replacement.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const std::string text = in.Text();
  const std::string pattern = in.Text();
  const std::string replacement = in.Text();

  const std::string got = ReplaceNoCase(text, pattern, replacement);
  const std::string want = Rewrite(text, pattern, replacement);
  FUZZ_REQUIRE(got == want, "ReplaceNoCase("
                                << Quoted(text) << ", " << Quoted(pattern)
                                << ", " << Quoted(replacement) << ") = "
                                << Quoted(got) << ", want " << Quoted(want));

  // The pattern as its own replacement changes no byte but a capital that
  // a small letter of the pattern matched: that becomes the small letter.
  // With no small letter in the pattern it is the identity, and it never
  // changes its own output.
  const std::string same = ReplaceNoCase(text, pattern, pattern);
  const bool anySmall =
      std::any_of(pattern.begin(), pattern.end(), SmallLetter);
  bool onlyCase = same.size() == text.size();
  for (size_t k = 0; onlyCase && k < text.size(); ++k)
    onlyCase = same[k] == text[k] || same[k] == LowerCase(text[k]);
  FUZZ_REQUIRE(onlyCase && (anySmall || same == text) &&
                   ReplaceNoCase(same, pattern, pattern) == same,
               "ReplaceNoCase(" << Quoted(text) << ", " << Quoted(pattern)
                                << ", the same) = " << Quoted(same));
  return 0;
}

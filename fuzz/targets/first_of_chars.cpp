// FirstOfChars against a byte-by-byte look-up of the set.
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "text_utils.h"

// Input: chars, text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const std::string chars = in.Text();
  const std::string text = in.Text();

  // 1-based position of the first byte of text found in chars, 0 for none; the loop ends once it
  // is set. The order within chars has no effect: "xb" in "abx" gives 2, for the b.
  long long want = 0;
  for (size_t k = 0; k < text.size() && want == 0; ++k) {
    if (chars.find(text[k]) != std::string::npos)
      want = static_cast<long long>(k) + 1;
  }
  const int got = FirstOfChars(chars, text);
  FUZZ_REQUIRE(got == want, "FirstOfChars(" << Quoted(chars) << ", "
                                            << Quoted(text) << ") = " << got
                                            << ", want " << want);
  return 0;
}

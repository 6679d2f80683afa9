// SplitText against the pieces cut by walking the text, and the pieces
// joined back into the text they came from.
#include <algorithm>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "text_utils.h"

namespace {

// Every piece of text between delimiters; a final delimiter starts none,
// and the empty text has none.
std::vector<std::string> Pieces(const std::string &text, char delimiter) {
  std::vector<std::string> pieces;
  std::string current;
  bool open = false;
  for (char c : text) {
    if (c == delimiter) {
      pieces.push_back(current);
      current.clear();
      open = false;
    } else {
      current += c;
      open = true;
    }
  }
  if (open)
    pieces.push_back(current);
  return pieces;
}

std::string Shown(const std::vector<std::string> &texts) {
  std::string out = "{";
  for (const std::string &t : texts)
    out += Quoted(t) + " ";
  return out + "}";
}

} // namespace

// Input: slot count (byte, 1 to 8), delimiter (byte), text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const size_t count = in.Byte() % 8 + 1;
  const char delimiter = static_cast<char>(in.Byte());
  const std::string text = in.Text();

  std::vector<std::string> slots(count, "left from before");
  SplitText(text, slots, delimiter);

  const std::vector<std::string> pieces = Pieces(text, delimiter);
  std::vector<std::string> want(count);
  for (size_t i = 0; i < count && i < pieces.size(); ++i)
    want[i] = pieces[i];
  FUZZ_REQUIRE(slots == want, "SplitText("
                                  << Quoted(text) << ", " << count << " slots, "
                                  << Quoted(std::string(1, delimiter)) << ") = "
                                  << Shown(slots) << ", want " << Shown(want));

  // The filled slots, joined by the delimiter, give back the start of the
  // text: all of it, or all but a final delimiter, when nothing was dropped.
  const size_t filled = std::min(count, pieces.size());
  std::string joined;
  for (size_t i = 0; i < filled; ++i) {
    FUZZ_REQUIRE(slots[i].find(delimiter) == std::string::npos,
                 "slot " << i << " " << Quoted(slots[i])
                         << " holds the delimiter");
    joined += (i ? std::string(1, delimiter) : "") + slots[i];
  }
  FUZZ_REQUIRE(text.compare(0, joined.size(), joined) == 0,
               Quoted(joined) << " does not start " << Quoted(text));
  if (pieces.size() <= count) {
    FUZZ_REQUIRE(joined == text || joined + delimiter == text,
                 Quoted(joined) << " is not the whole of " << Quoted(text));
  }
  return 0;
}

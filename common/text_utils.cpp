/*
 * Translates between the 1-based int positions of the callers and the 0-based offsets of
 * textsearch, which does the scanning: a hit gets 1 added, and npos becomes 0 or, in BackPos, -1.
 * The case tables are built at compile time and serve LowerCase and UpperCase, which also give
 * BackPos the two forms of its first byte. SiteRoot finds its cut through PosFrom, while the
 * splitting and copying functions work on the string directly.
 */
#include "text_utils.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "text_search.h"

namespace {

struct CaseTables {
  std::array<unsigned char, 256> lower{};
  std::array<unsigned char, 256> upper{};
};

// The letter pairs of Windows-1251 (capital, small) outside the two
// contiguous alphabets A-Z and U+0410-U+042F.
constexpr unsigned char kExtraPairs[][2] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
    {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
    {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
};

// Starts both tables as the identity, so a byte in no pair maps to itself, then overwrites one
// entry in each table per letter pair. In the two contiguous alphabets the small letter lies 32
// above the capital: 0xC0 pairs with 0xE0.
constexpr CaseTables MakeCaseTables() {
  CaseTables t;
  for (int c = 0; c < 256; ++c) {
    t.lower[c] = t.upper[c] = static_cast<unsigned char>(c);
  }
  auto pair = [&t](int capital, int small) {
    t.lower[capital] = static_cast<unsigned char>(small);
    t.upper[small] = static_cast<unsigned char>(capital);
  };
  for (int c = 'A'; c <= 'Z'; ++c)
    pair(c, c + 32);
  for (int c = 0xC0; c <= 0xDF; ++c)
    pair(c, c + 32);
  for (const auto &p : kExtraPairs)
    pair(p[0], p[1]);
  return t;
}

constexpr CaseTables kCase = MakeCaseTables();

// Where char is signed, a byte from 0x80 up would otherwise be a negative table index.
unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

} // namespace

char LowerCase(char c) { return static_cast<char>(kCase.lower[Byte(c)]); }
char UpperCase(char c) { return static_cast<char>(kCase.upper[Byte(c)]); }

int BackPos(std::string_view pattern, std::string_view text, int position) {
  const long long n = static_cast<long long>(pattern.size());
  const long long len = static_cast<long long>(text.size());
  if (len == 0 || n == 0 || n > len)
    return -1;
  // Both the highest 1-based start allowed and the exclusive 0-based bound of the scan. For "abc"
  // in "abcabc" with position 6 it is 6 - 3 = 3, so offsets 0 to 2 are tried and the result is 1;
  // the copy at 4 ends on the last byte. The 64-bit type keeps a very negative position from
  // overflowing.
  const long long highest = std::min<long long>(position, len) - n;
  if (highest < 1)
    return -1;
  const char lower = LowerCase(pattern[0]);
  const char upper = UpperCase(lower);
  const size_t at = textsearch::FindLastFolded(
      text, lower, upper, pattern.substr(1), static_cast<size_t>(highest));
  return at == textsearch::npos ? -1 : static_cast<int>(at + 1);
}

int PosFrom(std::string_view pattern, std::string_view text, int offset) {
  if (pattern.empty() || text.empty())
    return 0;
  if (offset < 1)
    offset = 1;
  const size_t at =
      textsearch::FindExact(text, pattern, static_cast<size_t>(offset - 1));
  return at == textsearch::npos ? 0 : static_cast<int>(at + 1);
}

int FirstOfChars(std::string_view chars, std::string_view text) {
  const size_t at = textsearch::FindFirstOf(text, chars);
  return at == textsearch::npos ? 0 : static_cast<int>(at + 1);
}

void SplitText(const std::string &text, std::span<std::string> slots,
               char delimiter) {
  // Clearing comes before text is read, so text must not be one of the slots.
  for (std::string &slot : slots)
    slot.clear();
  size_t start = 0;
  size_t slot = 0;
  while (slot < slots.size() && start < text.size()) {
    const void *hit =
        memchr(text.data() + start, delimiter, text.size() - start);
    if (hit == nullptr) {
      slots[slot] = text.substr(start);
      return;
    }
    const size_t end = static_cast<const char *>(hit) - text.data();
    slots[slot++] = text.substr(start, end - start);
    start = end + 1;
  }
}

std::string SiteRoot(const std::string &url) {
  const int slash = PosFrom("/", url, 8);
  return slash == 0 ? std::string() : url.substr(0, slash - 1);
}

std::string CopyText(const std::string &text, int start, int count) {
  if (start < 1)
    start = 1;
  // substr throws when its offset lies beyond the size, and a negative count cast to size_t would
  // become huge, so both are turned away first.
  if (count < 0 || static_cast<size_t>(start) > text.size())
    return {};
  return text.substr(start - 1, static_cast<size_t>(count));
}

std::string CopyFrom(const std::string &text, int start) {
  if (start < 1)
    start = 1;
  if (static_cast<size_t>(start) > text.size())
    return {};
  return text.substr(start - 1);
}

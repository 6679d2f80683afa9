#include "text_search.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

// SSE2 belongs to every x86-64 processor. Builds without it (32-bit x86
// by default, other processors, or PLG_TEXT_NO_SIMD to test the plain
// loops) take the plain loops alone.
#if defined(__SSE2__) && !defined(PLG_TEXT_NO_SIMD)
#define PLG_TEXT_SSE2 1
#include <emmintrin.h>
#endif

// Where the compiler can build AVX2 code for single functions, the loops
// that SSE2 leaves short of the C library's take 32 bytes at a time on
// processors that have it, as found when they first run. PLG_TEXT_NO_AVX2
// keeps them to SSE2, to test those loops on such processors.
#if PLG_TEXT_SSE2 && defined(__GNUC__) &&                                      \
    (defined(__x86_64__) || defined(__i386__)) && !defined(PLG_TEXT_NO_AVX2)
#define PLG_TEXT_AVX2 1
#include <immintrin.h>
#define PLG_AVX2 __attribute__((target("avx2")))
#endif

namespace textsearch {
namespace {

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

char AsciiFold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// How common a byte is in pages: markup and spacing most, then small
// letters, digits and the bytes above 0x7F, then the rest (capitals, "_"
// and most punctuation).
int Commonness(char c) {
  if (c == '\0')
    return 1; // strchr would find every string's end
  if (std::strchr(" \t\r\n<>\"'=/", c) != nullptr)
    return 3;
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
      static_cast<unsigned char>(c) >= 0x80 ||
      std::strchr(".,:;-&#%?!()", c) != nullptr)
    return 2;
  return 1;
}

#if PLG_TEXT_SSE2
__m128i Load(const char *at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

unsigned Mask(__m128i bytes) {
  return static_cast<unsigned>(_mm_movemask_epi8(bytes));
}

// Which bytes of a equal one of the first K set bytes; written out in
// full, since compilers may leave a loop over K in memory.
template <int K> __m128i AnyOf(__m128i a, const __m128i *set) {
  if constexpr (K == 1) {
    return _mm_cmpeq_epi8(a, set[0]);
  } else {
    return _mm_or_si128(AnyOf<K / 2>(a, set), AnyOf<K - K / 2>(a, set + K / 2));
  }
}

// 16 bytes from at: which of them equal one of the K set bytes. Repeating
// a byte to fill the set changes nothing.
template <int K> unsigned SetMask(const char *at, const __m128i *set) {
  return Mask(AnyOf<K>(Load(at), set));
}

// FindFirstOf's blocks; i ends where the plain loop has to go on.
template <int K>
size_t FirstOfSet(const char *t, size_t size, size_t &i, const __m128i *set) {
  for (; i + 32 <= size; i += 32) {
    const unsigned mask = SetMask<K>(t + i, set) | SetMask<K>(t + i + 16, set)
                                                       << 16;
    if (mask != 0)
      return i + std::countr_zero(mask);
  }
  for (; i + 16 <= size; i += 16) {
    const unsigned mask = SetMask<K>(t + i, set);
    if (mask != 0)
      return i + std::countr_zero(mask);
  }
  return npos;
}
#endif

#if PLG_TEXT_AVX2
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

PLG_AVX2 inline __m256i Load32(const char *at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

PLG_AVX2 inline uint32_t Mask32(__m256i bytes) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}

template <int K>
PLG_AVX2 inline __m256i AnyOf32(__m256i a, const __m256i *set) {
  if constexpr (K == 1) {
    return _mm256_cmpeq_epi8(a, set[0]);
  } else {
    return _mm256_or_si256(AnyOf32<K / 2>(a, set),
                           AnyOf32<K - K / 2>(a, set + K / 2));
  }
}

// FirstOfSet in 64-byte rounds; i ends where the narrower loops go on.
template <int K>
PLG_AVX2 size_t FirstOfSet32(const char *t, size_t size, size_t &i,
                             const char *members) {
  __m256i set[K];
  for (int j = 0; j < K; ++j)
    set[j] = _mm256_set1_epi8(members[j]);
  for (; i + 64 <= size; i += 64) {
    const uint64_t mask =
        Mask32(AnyOf32<K>(Load32(t + i), set)) |
        static_cast<uint64_t>(Mask32(AnyOf32<K>(Load32(t + i + 32), set)))
            << 32;
    if (mask != 0)
      return i + std::countr_zero(mask);
  }
  return npos;
}

// The 32 places from at whose first byte is bytes[0] or bytes[1] and whose
// last byte, n - 1 further on, is bytes[2] or bytes[3].
PLG_AVX2 inline uint32_t EitherCaseMask32(const char *at, size_t n,
                                          const __m256i *bytes) {
  const __m256i a = Load32(at);
  const __m256i b = Load32(at + n - 1);
  return Mask32(
      _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, bytes[0]),
                                       _mm256_cmpeq_epi8(a, bytes[1])),
                       _mm256_or_si256(_mm256_cmpeq_epi8(b, bytes[2]),
                                       _mm256_cmpeq_epi8(b, bytes[3]))));
}

// EitherCaseSearch's candidates in 64-byte rounds: the places whose first
// and last bytes match either of their two values; i ends where the
// narrower loops go on.
template <typename Verify>
PLG_AVX2 size_t EitherCasePairs32(const char *t, size_t n, size_t &i,
                                  size_t limit, std::string_view pattern,
                                  std::string_view upper,
                                  const Verify &verify) {
  const __m256i bytes[4] = {
      _mm256_set1_epi8(pattern[0]), _mm256_set1_epi8(upper[0]),
      _mm256_set1_epi8(pattern[n - 1]), _mm256_set1_epi8(upper[n - 1])};
  for (; i + 64 <= limit; i += 64) {
    uint64_t mask =
        EitherCaseMask32(t + i, n, bytes) |
        static_cast<uint64_t>(EitherCaseMask32(t + i + 32, n, bytes)) << 32;
    while (mask != 0) {
      const size_t at = i + std::countr_zero(mask);
      if (verify(at))
        return at;
      mask &= mask - 1;
    }
  }
  return npos;
}
#endif

} // namespace

size_t FindExact(std::string_view text, std::string_view pattern, size_t from) {
  const size_t n = pattern.size();
  if (n == 0 || n > text.size() || from > text.size() - n)
    return npos;
  const char *const t = text.data();
  const char *const p = pattern.data();
  const size_t last = text.size() - n; // the last possible start
  size_t i = from;

  // memchr leaps over text without the pattern's rarest byte fastest, as
  // long as that byte stays rare in this text. With SSE2, once false
  // starts come more often than one in 256 bytes (a call costs about what
  // the blocks below take for that many), blocks of candidates are tested
  // by their first and last bytes together, which few places share.
  size_t leap = 0;
  for (size_t k = 1; k < n; ++k) {
    if (Commonness(p[k]) < Commonness(p[leap]))
      leap = k;
  }
  // Leaps on from i. True when that settled the search, with the answer
  // in found; false when it gave up for the blocks, with i where they go
  // on.
  size_t found = npos;
  const auto leapFromI = [&](bool mayGiveUp) {
    size_t falseStarts = 0;
    while (i <= last) {
      const void *hit = std::memchr(t + i + leap, p[leap], last - i + 1);
      if (hit == nullptr)
        break;
      const size_t at =
          static_cast<size_t>(static_cast<const char *>(hit) - t) - leap;
      if (std::memcmp(t + at, p, n) == 0) {
        found = at;
        break;
      }
      i = at + 1;
      if (mayGiveUp && ++falseStarts >= 16 && falseStarts * 256 > i - from)
        return false;
    }
    return true;
  };

#if PLG_TEXT_SSE2
  if (n >= 2) {
    if (leapFromI(true))
      return found;
    const __m128i first = _mm_set1_epi8(p[0]);
    const __m128i lastByte = _mm_set1_epi8(p[n - 1]);
    // 32 candidates a round; their last bytes end before the text's end.
    for (; i + 32 <= last + 1; i += 32) {
      const __m128i a0 = Load(t + i);
      const __m128i a1 = Load(t + i + 16);
      const __m128i b0 = Load(t + i + n - 1);
      const __m128i b1 = Load(t + i + n + 15);
      unsigned mask = Mask(_mm_and_si128(_mm_cmpeq_epi8(a0, first),
                                         _mm_cmpeq_epi8(b0, lastByte))) |
                      Mask(_mm_and_si128(_mm_cmpeq_epi8(a1, first),
                                         _mm_cmpeq_epi8(b1, lastByte)))
                          << 16;
      while (mask != 0) {
        const size_t at = i + std::countr_zero(mask);
        if (std::memcmp(t + at + 1, p + 1, n - 2) == 0)
          return at;
        mask &= mask - 1;
      }
    }
  }
#endif

  leapFromI(false); // the rest, or all of it without SSE2
  return found;
}

EitherCaseSearch::EitherCaseSearch(std::string_view text,
                                   std::string_view pattern,
                                   std::string_view upper)
    : text_(text), pattern_(pattern), upper_(upper) {
  for (size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] == upper[k] &&
        (skip_ == npos || Commonness(pattern[k]) < Commonness(pattern[skip_])))
      skip_ = k;
  }
}

bool EitherCaseSearch::MatchesAt(size_t at) const {
  const char *const t = text_.data() + at;
  for (size_t k = 0; k < pattern_.size(); ++k) {
    if (t[k] != pattern_[k] && t[k] != upper_[k])
      return false;
  }
  return true;
}

size_t EitherCaseSearch::Find(size_t from, size_t limit) {
  const char *const t = text_.data();
  size_t i = from;

  // memchr leaps to each next place of the skip byte; as in FindExact,
  // false starts more often than one in 256 bytes end the leaping.
  if (skip_ != npos) {
    while (i < limit) {
      const void *hit = std::memchr(t + i + skip_, pattern_[skip_], limit - i);
      if (hit == nullptr) {
        leapt_ += limit - i;
        return npos;
      }
      const size_t at =
          static_cast<size_t>(static_cast<const char *>(hit) - t) - skip_;
      leapt_ += at + 1 - i;
      if (MatchesAt(at))
        return at;
      i = at + 1;
      if (++falseStarts_ >= 16 && falseStarts_ * 256 > leapt_) {
        skip_ = npos;
        break;
      }
    }
    if (skip_ != npos)
      return npos;
  }

#if PLG_TEXT_SSE2
  // Candidates are the places whose first and last bytes both match.
  const size_t n = pattern_.size();
#if PLG_TEXT_AVX2
  if (HasAvx2()) {
    const size_t at =
        EitherCasePairs32(t, n, i, limit, pattern_, upper_,
                          [this](size_t place) { return MatchesAt(place); });
    if (at != npos)
      return at;
  }
#endif
  const __m128i first = _mm_set1_epi8(pattern_[0]);
  const __m128i firstUpper = _mm_set1_epi8(upper_[0]);
  const __m128i lastByte = _mm_set1_epi8(pattern_[n - 1]);
  const __m128i lastUpper = _mm_set1_epi8(upper_[n - 1]);
  for (; i + 16 <= limit; i += 16) {
    const __m128i a = Load(t + i);
    const __m128i b = Load(t + i + n - 1);
    unsigned mask = Mask(_mm_and_si128(
        _mm_or_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(a, firstUpper)),
        _mm_or_si128(_mm_cmpeq_epi8(b, lastByte),
                     _mm_cmpeq_epi8(b, lastUpper))));
    while (mask != 0) {
      const size_t at = i + std::countr_zero(mask);
      if (MatchesAt(at))
        return at;
      mask &= mask - 1;
    }
  }
#endif

  for (; i < limit; ++i) {
    const char c = t[i];
    if ((c == pattern_[0] || c == upper_[0]) && MatchesAt(i))
      return i;
  }
  return npos;
}

size_t FindLastFolded(std::string_view text, char first, char firstOther,
                      std::string_view rest, size_t end) {
  const char *const t = text.data();
  const auto restMatchesAt = [&](size_t at) {
    for (size_t k = 0; k < rest.size(); ++k) {
      if (AsciiFold(t[at + 1 + k]) != AsciiFold(rest[k]))
        return false;
    }
    return true;
  };
  size_t e = end; // candidates left: [0, e)

#if PLG_TEXT_SSE2
  const __m128i one = _mm_set1_epi8(first);
  const __m128i other = _mm_set1_epi8(firstOther);
  for (; e >= 16; e -= 16) {
    const __m128i a = Load(t + e - 16);
    unsigned mask =
        Mask(_mm_or_si128(_mm_cmpeq_epi8(a, one), _mm_cmpeq_epi8(a, other)));
    while (mask != 0) {
      const int top = 31 - std::countl_zero(mask);
      const size_t at = e - 16 + static_cast<size_t>(top);
      if (restMatchesAt(at))
        return at;
      mask &= ~(1u << top);
    }
  }
#endif

  while (e > 0) {
    const size_t at = --e;
    if ((t[at] == first || t[at] == firstOther) && restMatchesAt(at))
      return at;
  }
  return npos;
}

size_t FindFirstOf(std::string_view text, std::string_view chars, size_t from) {
  if (from >= text.size())
    return npos;
  std::array<bool, 256> member{};
  std::array<char, 8> distinct{};
  size_t count = 0;
  for (char c : chars) {
    if (!member[Byte(c)]) {
      member[Byte(c)] = true;
      if (count < distinct.size())
        distinct[count] = c;
      ++count;
    }
  }
  if (count == 0)
    return npos;
  const char *const t = text.data();
  const size_t size = text.size();
  size_t i = from;
  if (count == 1) {
    const void *hit = std::memchr(t + i, distinct[0], size - i);
    return hit ? static_cast<size_t>(static_cast<const char *>(hit) - t) : npos;
  }

#if PLG_TEXT_SSE2
  // Small sets, as markup delimiters are, compare each byte with every
  // member at once; larger ones take the table below.
  if (count <= distinct.size()) {
    __m128i set[8];
    for (size_t j = 0; j < 8; ++j)
      set[j] = _mm_set1_epi8(distinct[j < count ? j : 0]);
#if PLG_TEXT_AVX2
    if (HasAvx2()) {
      for (size_t j = count; j < 8; ++j)
        distinct[j] = distinct[0];
      const size_t at = count <= 4
                            ? FirstOfSet32<4>(t, size, i, distinct.data())
                            : FirstOfSet32<8>(t, size, i, distinct.data());
      if (at != npos)
        return at;
    }
#endif
    const size_t at = count <= 4 ? FirstOfSet<4>(t, size, i, set)
                                 : FirstOfSet<8>(t, size, i, set);
    if (at != npos)
      return at;
  }
#endif

  for (; i < size; ++i) {
    if (member[Byte(t[i])])
      return i;
  }
  return npos;
}

} // namespace textsearch

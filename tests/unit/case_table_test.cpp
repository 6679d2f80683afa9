// The fixed Windows-1251 case table, checked against the mapping that the
// C library derives through iconv and the wide-character case functions.
#include "text_utils.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <iconv.h>

#include <clocale>
#include <cwctype>
#endif

namespace {

#ifndef _WIN32
// Converts bytes between encodings; false when iconv cannot.
bool Convert(const char *from, const char *to, const char *in, size_t inSize,
             char *out, size_t outSize, size_t *written) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  char *inPtr = const_cast<char *>(in);
  char *outPtr = out;
  size_t outLeft = outSize;
  const bool ok = iconv(cd, &inPtr, &inSize, &outPtr, &outLeft) !=
                      static_cast<size_t>(-1) &&
                  inSize == 0;
  iconv_close(cd);
  *written = outSize - outLeft;
  return ok;
}

// The byte's image under a wide-character case function, or the byte itself
// when the byte or its image has no place in Windows-1251.
unsigned char Derive(unsigned char byte, wint_t (*caseOf)(wint_t)) {
  wchar_t wide = 0;
  size_t n = 0;
  const char in = static_cast<char>(byte);
  if (!Convert("CP1251", "WCHAR_T", &in, 1, reinterpret_cast<char *>(&wide),
               sizeof wide, &n) ||
      n != sizeof wide) {
    return byte;
  }
  const wchar_t mapped =
      static_cast<wchar_t>(caseOf(static_cast<wint_t>(wide)));
  char out[4];
  if (!Convert("WCHAR_T", "CP1251", reinterpret_cast<const char *>(&mapped),
               sizeof mapped, out, sizeof out, &n) ||
      n != 1) {
    return byte;
  }
  return static_cast<unsigned char>(out[0]);
}
#endif

TEST(CaseTable, MatchesTheCodePageAsTheCLibraryDerivesIt) {
#ifdef _WIN32
  GTEST_SKIP() << "iconv and a UTF-8 C locale are what derive the reference";
#else
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  size_t n = 0;
  char probe[4];
  ASSERT_TRUE(Convert("CP1251", "UTF-8", "\xC0", 1, probe, sizeof probe, &n))
      << "iconv lacks CP1251";
  int letters = 0;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const unsigned char lower = Derive(byte, std::towlower);
    const unsigned char upper = Derive(byte, std::towupper);
    EXPECT_EQ(static_cast<unsigned char>(LowerCase(static_cast<char>(b))),
              lower)
        << "lower case of byte " << b;
    EXPECT_EQ(static_cast<unsigned char>(UpperCase(static_cast<char>(b))),
              upper)
        << "upper case of byte " << b;
    if (lower != byte || upper != byte)
      ++letters;
  }
  std::setlocale(LC_CTYPE, "C");
  // 26 Latin pairs, 32 Cyrillic pairs and 15 further pairs, both halves.
  EXPECT_EQ(letters, 2 * (26 + 32 + 15));
#endif
}

} // namespace

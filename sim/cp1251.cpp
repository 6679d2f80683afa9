#include "cp1251.h"

namespace {

// The code point that starts at utf8[i], advancing i past it; 0xFFFD for a
// malformed sequence.
char32_t NextCodePoint(std::string_view utf8, std::size_t &i) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(utf8[k]);
  };
  const unsigned char lead = byte(i++);
  if (lead < 0x80)
    return lead;
  int more = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    more = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3;
    cp = lead & 0x07;
  } else {
    return 0xFFFD;
  }
  for (; more > 0; --more) {
    if (i >= utf8.size() || (byte(i) & 0xC0) != 0x80)
      return 0xFFFD;
    cp = (cp << 6) | (byte(i++) & 0x3F);
  }
  return cp;
}

char FromCodePoint(char32_t cp) {
  if (cp < 0x80)
    return static_cast<char>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) // А..я, in order
    return static_cast<char>(0xC0 + (cp - 0x0410));
  switch (cp) {
  case 0x0401: // Ё
    return '\xA8';
  case 0x0451: // ё
    return '\xB8';
  case 0x00A0: // no-break space
    return '\xA0';
  case 0x00A9: // ©
    return '\xA9';
  case 0x00AB: // «
    return '\xAB';
  case 0x00BB: // »
    return '\xBB';
  case 0x2013: // –
    return '\x96';
  case 0x2014: // —
    return '\x97';
  case 0x2026: // …
    return '\x85';
  case 0x2116: // №
    return '\xB9';
  default:
    return '?';
  }
}

} // namespace

std::string ToCp1251(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();)
    out += FromCodePoint(NextCodePoint(utf8, i));
  return out;
}

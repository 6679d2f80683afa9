// Printable, the escaping of every outside text on its way to a terminal:
// no control byte comes out, of one text or of two printed one after the
// other; escaped text is left as it is; without a backslash in the text,
// the escapes read back give the text; and the text in plghost's JSON
// (nlohmann's dump with invalid UTF-8 replaced) is a JSON string that
// parses back to valid UTF-8.
//
// Input: a byte, the length of the first text (zero bytes are text too:
// Printable takes any bytes), then the first and the second text.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/printable.h"
#include "fuzz_check.h"

namespace {

// The offset of the first C0 control, DEL or UTF-8 C1 control; npos if none.
size_t FirstControl(const std::string &text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F)
      return i;
    if (c == 0xC2 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return i;
    }
  }
  return std::string::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Every "\xNN" (lower-case digits, as Printable writes them) as its byte.
std::string Unescaped(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
      out +=
          static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool ValidUtf8(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, code = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= text.size())
      return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char f = static_cast<unsigned char>(text[i + k]);
      if ((f & 0xC0) != 0x80)
        return false;
      code = code << 6 | (f & 0x3F);
    }
    if ((n == 2 && code < 0x800) || (n == 3 && code < 0x10000) ||
        code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

void CheckOne(const std::string &text) {
  const std::string shown = Printable(text);
  const size_t at = FirstControl(shown);
  FUZZ_REQUIRE(at == std::string::npos, "a control byte at "
                                            << at << " of " << Quoted(shown)
                                            << " from " << Quoted(text));
  FUZZ_REQUIRE(shown.size() <= 4 * text.size(),
               Quoted(shown) << " from " << Quoted(text));
  // What was escaped once is printable already.
  FUZZ_REQUIRE(Printable(shown) == shown, Quoted(shown));
  if (text.find('\\') == std::string::npos) {
    FUZZ_REQUIRE(Unescaped(shown) == text,
                 Quoted(shown) << " does not read back as " << Quoted(text));
  }

  // As plghost writes it in JSON: a string that parses, in valid UTF-8,
  // to the same text where the text was valid UTF-8.
  const std::string json = nlohmann::json(shown).dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  FUZZ_REQUIRE(ValidUtf8(json), Quoted(json));
  const nlohmann::json back = nlohmann::json::parse(json, nullptr, false);
  FUZZ_REQUIRE(back.is_string(), Quoted(json));
  if (ValidUtf8(shown)) {
    FUZZ_REQUIRE(back.get<std::string>() == shown,
                 Quoted(json) << " from " << Quoted(shown));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *bytes = reinterpret_cast<const char *>(data);
  const size_t cut = size == 0 ? 0 : std::min<size_t>(data[0], size - 1);
  const std::string first(size == 0 ? bytes : bytes + 1, cut);
  const std::string second(size == 0 ? bytes : bytes + 1 + cut,
                           size == 0 ? 0 : size - 1 - cut);
  CheckOne(first);
  CheckOne(second);
  // Two pieces of one line, as ErrorLine writes them.
  const std::string line = Printable(first) + Printable(second);
  const size_t at = FirstControl(line);
  FUZZ_REQUIRE(at == std::string::npos,
               "a control byte at " << at << " of " << Quoted(line));
  return 0;
}

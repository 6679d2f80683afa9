#include "core/printable.h"

namespace {

void Escape(std::string &out, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

} // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      Escape(out, c);
    } else if (c == 0xC2 && i + 1 == text.size()) {
      // The first byte of a C1 control whose second one the text written
      // next could bring.
      Escape(out, c);
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // Some terminals take the UTF-8 form of C1 controls (CSI among them)
      // as controls too.
      Escape(out, c);
      Escape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

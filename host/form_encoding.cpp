#include "form_encoding.h"

std::string PercentEncode(const std::string &bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                       c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string EncodeFieldList(const std::string &fields) {
  std::string body;
  size_t start = 0;
  while (start < fields.size()) {
    size_t end = fields.find('\n', start);
    if (end == std::string::npos)
      end = fields.size();
    const std::string line = fields.substr(start, end - start);
    start = end + 1;
    if (line.empty())
      continue;
    const size_t eq = line.find('=');
    if (!body.empty())
      body += '&';
    body += PercentEncode(line.substr(0, eq));
    body += '=';
    if (eq != std::string::npos)
      body += PercentEncode(line.substr(eq + 1));
  }
  return body;
}

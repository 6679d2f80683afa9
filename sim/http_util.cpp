/*
 * Reads cookies and form fields out of requests and formats text for pages. Both parsers walk a
 * string_view that shrinks by one pair per turn, and copy what they return into strings of its
 * own.
 */
#include "http_util.h"

#include <cstdio>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Turns "+" into a space and "%2F" into 2 * 16 + 15 = 47, a slash. A percent sign without two hex
// digits after it, as in "100%" or "%4", is copied as it stands, so no input is refused.
std::string FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out +=
          static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  return s;
}

} // namespace

// Goes through every Cookie header and returns the first pair whose name matches exactly, case
// included. A pair without "=" is passed over. The cut is at the first "=", so a value may contain
// more of them. A cookie with an empty value looks the same as a missing one.
std::string CookieValue(const httplib::Request &request,
                        std::string_view name) {
  const std::size_t count = request.get_header_value_count("Cookie");
  for (std::size_t n = 0; n < count; ++n) {
    const std::string header = request.get_header_value("Cookie", n);
    std::string_view rest = header;
    while (!rest.empty()) {
      const std::size_t semicolon = rest.find(';');
      const std::string_view pair = TrimSpaces(rest.substr(0, semicolon));
      rest = semicolon == std::string_view::npos ? std::string_view()
                                                 : rest.substr(semicolon + 1);
      const std::size_t equals = pair.find('=');
      if (equals != std::string_view::npos && pair.substr(0, equals) == name)
        return std::string(pair.substr(equals + 1));
    }
  }
  return {};
}

// Splits at "&" and "=" before decoding, so an encoded %26 or %3D stays part of its field. A name
// without "=" gets an empty value.
std::map<std::string, std::string> ParseFormBody(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view()
                                         : body.substr(amp + 1);
    if (pair.empty())
      continue;
    const std::size_t equals = pair.find('=');
    // emplace leaves an existing key alone, so "a=1&a=2" keeps 1.
    fields.emplace(FormDecode(pair.substr(0, equals)),
                   equals == std::string_view::npos
                       ? std::string()
                       : FormDecode(pair.substr(equals + 1)));
  }
  return fields;
}

// Works in one pass over the input, so the "&" of an entity it has written is not escaped again.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string SizeText(std::uint64_t size, const SizeUnits &units) {
  if (size < 1024)
    return std::to_string(size) + " " + units.bytes;
  const char *const larger[] = {units.kilo, units.mega, units.giga};
  double value = static_cast<double>(size) / 1024;
  int unit = 0;
  // Stops at the giga unit, so larger sizes just get a larger number. 48 MiB is 49152 after the
  // first division and 48.0 after one turn here, with unit 1 for mega.
  while (value >= 1024 && unit < 2) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, larger[unit]);
  return text;
}

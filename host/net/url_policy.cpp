/*
 * Decides from the text alone what scheme an address names and whether it is a web address. No URL
 * parser is involved, so a text accepted here may still be no valid URL.
 */
#include "net/url_policy.h"

#include <cctype>

namespace {

// prefix must be lower-case, since only text is folded.
bool StartsWithNoCase(const std::string &text, const std::string &prefix) {
  if (text.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
      return false;
  }
  return true;
}

} // namespace

bool IsWebUrl(const std::string &url) {
  return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

std::string UrlScheme(const std::string &url) {
  std::string scheme;
  for (const char c : url) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == ':')
      return scheme;
    const bool letter = std::isalpha(u) != 0;
    // The first character must be a letter: "5a:x" gives "", and so does "a/b:c" at its "/", while
    // "host:80" gives "host".
    if (!letter && (scheme.empty() ||
                    !(std::isdigit(u) || c == '+' || c == '-' || c == '.'))) {
      return "";
    }
    scheme += static_cast<char>(std::tolower(u));
  }
  return "";
}

std::string DescribeScheme(const std::string &url) {
  if (url.empty())
    return "an empty address";
  const std::string scheme = UrlScheme(url);
  if (scheme.empty())
    return "an address without a scheme";
  return "a " + scheme + ": address";
}

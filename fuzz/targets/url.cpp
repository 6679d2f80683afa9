// URLs as plghost reads them: one rule (a letter, then letters, digits,
// "+", "-" or ".", then ":") says whether a text has a scheme, and
// ParseUrl, HostOf, ResolveReference, UrlScheme, IsWebUrl and
// DescribeScheme all follow it.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "net/url.h"
#include "net/url_policy.h"

namespace {

bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// The scheme by RFC 3986, lower-cased; empty when there is none.
std::string SchemeOf(const std::string &text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !Letter(text[0]))
    return "";
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if (!Letter(c) && !Digit(c) && c != '+' && c != '-' && c != '.')
      return "";
    scheme += Letter(c) ? static_cast<char>(c | 0x20) : c;
  }
  return scheme;
}

std::string Lower(std::string text) {
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c | 0x20);
  }
  return text;
}

// No control byte and no space.
bool Plain(const std::string &text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F)
      return false;
  }
  return true;
}

void CheckText(const std::string &text) {
  const std::string scheme = SchemeOf(text);
  FUZZ_REQUIRE(UrlScheme(text) == scheme,
               "UrlScheme(" << Quoted(text) << ") = " << Quoted(UrlScheme(text))
                            << ", want " << Quoted(scheme));
  const std::string described = text.empty()     ? "an empty address"
                                : scheme.empty() ? "an address without a scheme"
                                                 : "a " + scheme + ": address";
  FUZZ_REQUIRE(DescribeScheme(text) == described,
               "DescribeScheme(" << Quoted(text)
                                 << ") = " << Quoted(DescribeScheme(text)));
  const bool web = (scheme == "http" || scheme == "https") &&
                   text.compare(scheme.size(), 3, "://") == 0;
  FUZZ_REQUIRE(IsWebUrl(text) == web, "IsWebUrl(" << Quoted(text) << ")");

  const std::optional<ParsedUrl> parsed = ParseUrl(text);
  if (parsed) {
    FUZZ_REQUIRE(!scheme.empty() && parsed->scheme == scheme,
                 "ParseUrl(" << Quoted(text) << ") has the scheme "
                             << Quoted(parsed->scheme) << ", want "
                             << Quoted(scheme));
    FUZZ_REQUIRE(
        Plain(parsed->path) && Plain(parsed->query) && !parsed->path.empty(),
        "ParseUrl(" << Quoted(text) << "): path " << Quoted(parsed->path)
                    << ", query " << Quoted(parsed->query));
  }

  const std::string host = HostOf(text);
  FUZZ_REQUIRE(host == Lower(host) && (host.empty() || host.back() != '.'),
               "HostOf(" << Quoted(text) << ") = " << Quoted(host));
  for (const char c : host) {
    const auto u = static_cast<unsigned char>(c);
    FUZZ_REQUIRE(u > 0x20 && u != 0x7F,
                 "HostOf(" << Quoted(text) << ") = " << Quoted(host));
  }
  // A link without a scheme is read as http.
  if (scheme.empty()) {
    FUZZ_REQUIRE(host == HostOf("http://" + text),
                 "HostOf(" << Quoted(text) << ") = " << Quoted(host)
                           << ", of it as http "
                           << Quoted(HostOf("http://" + text)));
  } else if (!host.empty()) {
    FUZZ_REQUIRE(parsed.has_value(), "HostOf(" << Quoted(text)
                                               << ") = " << Quoted(host)
                                               << ", but no URL");
  }
}

} // namespace

// Input: the texts base and reference.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const std::string base = in.Text();
  const std::string reference = in.Text();
  CheckText(base);
  CheckText(reference);

  const std::optional<std::string> resolved = ResolveReference(base, reference);
  if (!SchemeOf(reference).empty()) {
    FUZZ_REQUIRE(resolved == reference,
                 Quoted(reference) << " has a scheme, but is resolved as "
                                   << Quoted(resolved.value_or("(none)")));
    return 0;
  }
  if (!resolved)
    return 0;
  const std::optional<ParsedUrl> baseUrl = ParseUrl(base);
  const std::optional<ParsedUrl> absolute = ParseUrl(*resolved);
  FUZZ_REQUIRE(baseUrl && absolute && absolute->scheme == baseUrl->scheme &&
                   Plain(*resolved),
               Quoted(reference) << " against " << Quoted(base) << " is "
                                 << Quoted(*resolved));
  return 0;
}

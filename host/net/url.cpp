#include "net/url.h"

#include <curl/curl.h>

#include <cctype>
#include <climits>
#include <memory>
#include <new>
#include <stdexcept>

#include "net/url_policy.h"

namespace {

struct UrlDeleter {
  void operator()(CURLU *url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char *text = nullptr;
  CurlText() = default;
  CurlText(const CurlText &) = delete;
  CurlText &operator=(const CurlText &) = delete;
  ~CurlText() { curl_free(text); }
};

// The handle holding text as a URL; null when curl refuses it.
UrlHandle Parsed(const std::string &text, unsigned int flags) {
  UrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), flags) !=
                  CURLUE_OK) {
    return nullptr;
  }
  return url;
}

// One part of url; nothing when it has none.
std::optional<std::string> Part(CURLU *url, CURLUPart part) {
  CurlText value;
  if (curl_url_get(url, part, &value.text, 0) != CURLUE_OK ||
      value.text == nullptr) {
    return std::nullopt;
  }
  return std::string(value.text);
}

std::string Lower(std::string text) {
  for (char &c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

} // namespace

std::optional<ParsedUrl> ParseUrl(const std::string &text) {
  // A URL is NUL-terminated for curl: a NUL inside would cut it short.
  if (text.find('\0') != std::string::npos)
    return std::nullopt;
  // Whether there is a scheme is UrlScheme's to say, not curl's: curl also
  // takes a digit or "+" in front ("5dtps://x").
  const std::string scheme = UrlScheme(text);
  if (scheme.empty())
    return std::nullopt;
  const UrlHandle url = Parsed(text, CURLU_NON_SUPPORT_SCHEME);
  if (!url)
    return std::nullopt;
  ParsedUrl parts;
  parts.scheme = Lower(Part(url.get(), CURLUPART_SCHEME).value_or(""));
  if (parts.scheme != scheme)
    return std::nullopt;
  parts.host = Part(url.get(), CURLUPART_HOST).value_or("");
  // curl decodes the host: "%7F" or "%20" there would be no name to reach,
  // and a control byte in a name shown to a user.
  for (const char c : parts.host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F)
      return std::nullopt;
  }
  // curl checked it: digits only, at most 65535.
  if (const auto port = Part(url.get(), CURLUPART_PORT))
    parts.port = std::stoi(*port);
  parts.path = Part(url.get(), CURLUPART_PATH).value_or("/");
  if (parts.path.empty()) // "file:.."
    parts.path = "/";
  parts.query = Part(url.get(), CURLUPART_QUERY).value_or("");
  return parts;
}

std::string HostOf(const std::string &link) {
  const std::optional<ParsedUrl> url =
      ParseUrl(UrlScheme(link).empty() ? "http://" + link : link);
  if (!url)
    return "";
  std::string host = Lower(url->host);
  // "durmelle.com." is the same host written as fully qualified.
  while (!host.empty() && host.back() == '.')
    host.pop_back();
  return host;
}

std::optional<std::string> ResolveReference(const std::string &base,
                                            const std::string &reference) {
  if (!UrlScheme(reference).empty())
    return reference;
  if (base.find('\0') != std::string::npos ||
      reference.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // The base is a URL by the same rule as any ("0http://h" is none).
  const UrlHandle url = Parsed(base, CURLU_NON_SUPPORT_SCHEME);
  if (!url || !ParseUrl(base))
    return std::nullopt;
  // The page itself, or a place in it: curl would drop the base's last
  // segment and query for these.
  const bool here = reference.empty() || reference[0] == '#';
  // A path whose first segment holds a colon ("5dtps://x/y") has no scheme
  // by UrlScheme, but curl would take it for one: "./" keeps it a path.
  std::string relative = reference;
  const size_t colon = reference.find(':');
  if (colon != std::string::npos && colon < reference.find_first_of("/?#"))
    relative.insert(0, "./");
  const CURLUcode set =
      here ? curl_url_set(url.get(), CURLUPART_FRAGMENT,
                          reference.empty() ? nullptr : reference.c_str() + 1,
                          CURLU_URLENCODE)
           // The flags of curl's own following of a relative Location.
           : curl_url_set(url.get(), CURLUPART_URL, relative.c_str(),
                          CURLU_URLENCODE | CURLU_ALLOW_SPACE |
                              CURLU_NON_SUPPORT_SCHEME);
  if (set != CURLUE_OK)
    return std::nullopt;
  // curl leaves a space of the user part as it is ("//a b@h/x"), and such
  // a text is no URL to fetch.
  std::optional<std::string> absolute = Part(url.get(), CURLUPART_URL);
  if (!absolute || !ParseUrl(*absolute))
    return std::nullopt;
  return absolute;
}

std::string PercentDecode(const std::string &text) {
  if (text.size() > INT_MAX)
    throw std::length_error("PercentDecode: more than INT_MAX bytes");
  int length = 0;
  CurlText decoded;
  decoded.text = curl_easy_unescape(nullptr, text.data(),
                                    static_cast<int>(text.size()), &length);
  if (decoded.text == nullptr)
    throw std::bad_alloc();
  return std::string(decoded.text, static_cast<size_t>(length));
}

std::string PercentEncode(const std::string &bytes) {
  // curl_easy_escape takes an int length; a form field is never near it.
  if (bytes.size() > INT_MAX)
    throw std::length_error("PercentEncode: more than INT_MAX bytes");
  if (bytes.empty())
    return "";
  CurlText encoded;
  encoded.text =
      curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
  if (encoded.text == nullptr)
    throw std::bad_alloc();
  return encoded.text;
}

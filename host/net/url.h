// URLs as libcurl reads them: the addresses plghost takes apart or puts
// together are the ones curl then fetches, so curl's URL API does the
// parsing, and the two cannot disagree about a host or a path.
#ifndef PLGHOST_URL_H
#define PLGHOST_URL_H

#include <optional>
#include <string>

struct ParsedUrl {
  std::string scheme;      // lower case
  std::string host;        // as written (IPv6 in brackets); empty for file:
  std::optional<int> port; // when the URL names one
  std::string path;        // still percent-encoded; "/" at least
  std::string query;       // without the "?"; empty when there is none
};

// The parts of an absolute URL of any scheme; nothing when curl would not
// take it (no scheme, a bad port, a space or a control byte, ...).
std::optional<ParsedUrl> ParseUrl(const std::string &text);

// The lower-case host name of a link, without user, port, path or a final
// dot; a link without a scheme is read as http. Empty when curl cannot
// parse the link.
std::string HostOf(const std::string &link);

// reference read against base, the address of the page that named it.
// A reference with a scheme comes back byte for byte, whatever its scheme:
// what may be fetched is the caller's policy. A relative one ("/get/x",
// "dl?id=1", "../d", "//host/x", "?q", "#f") becomes absolute as curl
// resolves a relative Location, spaces and bytes past ASCII
// percent-encoded. Nothing when base or the result is no URL curl takes.
std::optional<std::string> ResolveReference(const std::string &base,
                                            const std::string &reference);

// %XX sequences decoded byte for byte (NUL included); a "%" not followed by
// two hex digits, and "+", stay as they are.
std::string PercentDecode(const std::string &text);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX, upper-case hex.
std::string PercentEncode(const std::string &bytes);

#endif

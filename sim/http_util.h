// Small pieces of HTTP and HTML that every service's pages use.
#ifndef PLG_SIM_HTTP_UTIL_H
#define PLG_SIM_HTTP_UTIL_H

#include <httplib.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// The value of the request's cookie name; empty when it has none.
std::string CookieValue(const httplib::Request &request, std::string_view name);

// The fields of an application/x-www-form-urlencoded body; of a repeated
// name the first value counts.
std::map<std::string, std::string> ParseFormBody(std::string_view body);

// text with &, <, >, " and ' written as entities.
std::string HtmlEscape(std::string_view text);

struct SizeUnits {
  const char *bytes, *kilo, *mega, *giga;
};
inline constexpr SizeUnits kEnglishUnits{"bytes", "KB", "MB", "GB"};

// A file size for people: "512 bytes", "4.0 KB", "48.0 MB".
std::string SizeText(std::uint64_t size,
                     const SizeUnits &units = kEnglishUnits);

#endif

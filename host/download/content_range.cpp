/*
 * Splits a Content-Range value at the slash and the dash, and hands back numbers only when they
 * fit together.
 */
#include "download/content_range.h"

#include "core/number_text.h"

std::optional<ContentRange> ParseContentRange(const std::string &value) {
  const std::string prefix = "bytes ";
  if (value.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  const size_t slash = value.find('/', prefix.size());
  if (slash == std::string::npos)
    return std::nullopt;
  const std::string span = value.substr(prefix.size(), slash - prefix.size());
  const std::string size = value.substr(slash + 1);
  ContentRange range;
  if (size != "*") {
    const auto total = ParseDecimal(size);
    if (!total)
      return std::nullopt;
    range.total = *total;
  }
  if (span == "*")
    return size == "*" ? std::nullopt : std::optional(range);
  const size_t dash = span.find('-');
  if (dash == std::string::npos)
    return std::nullopt;
  const auto first = ParseDecimal(span.substr(0, dash));
  const auto last = ParseDecimal(span.substr(dash + 1));
  // LAST is inclusive: of a total of 500, 499 passes and 500 does not.
  if (!first || !last || *last < *first ||
      (range.total >= 0 && *last >= range.total)) {
    return std::nullopt;
  }
  range.first = *first;
  range.last = *last;
  return range;
}

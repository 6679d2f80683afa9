/*
 * Turns each non-empty line of the field list into name=value, joining the pairs with "&" in input
 * order.
 */
#include "net/form_encoding.h"

#include "net/url.h"

// "a=1", an empty line, then "b c" give "a=1&b%20c=".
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

// What the header lines of a response say, as libcurl hands them over: the
// lines of every response on the way, redirects included.
#ifndef PLGHOST_RESPONSE_HEADERS_H
#define PLGHOST_RESPONSE_HEADERS_H

#include <string>
#include <vector>

// The file name a response offers: Content-Disposition's filename*= or
// filename=, else the last segment of the URL's path, percent-decoded.
std::string OfferedFileName(const std::vector<std::string> &headers,
                            const std::string &url);

// The header lines of the last response (after any redirects).
std::vector<std::string>
LastResponseHeaders(const std::vector<std::string> &lines);

// The value of the first header line called name (any case), without the
// spaces and tabs around it, or empty.
std::string HeaderValue(const std::vector<std::string> &lines,
                        const std::string &name);

#endif

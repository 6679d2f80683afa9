// Which addresses plghost fetches: http and https only. Links, form
// actions, captcha addresses, direct links and redirects all come from
// pages, and libcurl would otherwise read local files (file:), or speak
// any of a dozen other protocols, on a page's word.
#ifndef PLGHOST_URL_POLICY_H
#define PLGHOST_URL_POLICY_H

#include <string>

// Whether url starts with "http://" or "https://" (any case).
bool IsWebUrl(const std::string &url);

// The scheme a URL names, lower-cased ("file", "ftp"), or empty when it
// names none.
std::string UrlScheme(const std::string &url);

// "a file: address" or "an address without a scheme", for messages.
std::string DescribeScheme(const std::string &url);

#endif

// The sessions' cookies saved for other downloaders (curl -b, wget
// --load-cookies, aria2 --load-cookies), in the Netscape format.
#ifndef PLGHOST_COOKIE_JAR_H
#define PLGHOST_COOKIE_JAR_H

#include <ctime>
#include <string>
#include <vector>

// Writes the lines (one cookie each; one holding a line break is left
// out, as it would make cookies of its own) to path: into a new file
// beside it that only its owner may read (mode 0600 from the first byte),
// then renamed over path, so that a symbolic link at path is replaced
// rather than followed and no half-written jar is ever seen. False, with
// error set, when any of it fails; nothing is left behind then.
bool WriteCookieJar(const std::string &path,
                    const std::vector<std::string> &lines, std::string &error);

// The value of the Cookie header ("a=1; b=2") that a request to url would
// carry from the jar's lines (as HttpClient::Cookies gives them): the
// cookies whose domain is url's host (or, with the include-subdomains
// flag, a domain it lies in), whose path is a prefix of url's path at a
// "/", not marked secure unless url is https, and not expired at now.
// Empty when none applies. Cookies of other hosts never go out, nor a name
// or value that could break the header line, nor a line holding a line
// break. url is read as curl reads it (ParseUrl), so the host and path are
// the ones the request goes to.
std::string CookieHeaderFor(const std::vector<std::string> &lines,
                            const std::string &url, std::time_t now);

#endif

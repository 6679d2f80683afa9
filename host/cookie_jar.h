// The sessions' cookies saved for other downloaders (curl -b, wget
// --load-cookies, aria2 --load-cookies), in the Netscape format.
#ifndef PLGHOST_COOKIE_JAR_H
#define PLGHOST_COOKIE_JAR_H

#include <string>
#include <vector>

// Writes the lines (one cookie each) to path: into a new file beside it
// that only its owner may read (mode 0600 from the first byte), then
// renamed over path, so that a symbolic link at path is replaced rather
// than followed and no half-written jar is ever seen. False, with error
// set, when any of it fails; nothing is left behind then.
bool WriteCookieJar(const std::string &path,
                    const std::vector<std::string> &lines, std::string &error);

#endif

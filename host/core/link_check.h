// Which links plghost takes from its user, `get`'s command line and
// serve's page alike, so that both refuse the same links in the same words.
#ifndef PLGHOST_LINK_CHECK_H
#define PLGHOST_LINK_CHECK_H

#include <cstddef>
#include <string>

// The longest link taken.
constexpr size_t kMaxLinkBytes = 8 * 1024;

// Why link is refused, in one line for its user that names it (escaped);
// empty when it is taken: an http or https link that curl reads, with a
// host name, no control character, space or markup, at most kMaxLinkBytes.
std::string LinkRefusal(const std::string &link);

#endif

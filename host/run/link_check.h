// Which links plghost takes from its user, `get`'s command line and
// serve's page alike, so that both refuse the same links in the same words.
#ifndef PLGHOST_LINK_CHECK_H
#define PLGHOST_LINK_CHECK_H

#include <cstddef>
#include <string>

// The longest link taken.
constexpr size_t kMaxLinkBytes = 8 * 1024;

// Why a link that curl cannot parse (no host, a space, a control
// character, a bad port) goes to no plug-in.
extern const char kUnreadableLink[];

enum class LinkFault {
  kNone,
  kLength,     // longer than kMaxLinkBytes
  kScheme,     // not http or https
  kUnreadable, // curl does not read it: no plug-in can take it
  kMarkup,     // <, > or "
};

LinkFault CheckLink(const std::string &link);

// The line that tells why link is refused, naming it (escaped) as get's
// line does after "plghost: "; empty for a link taken. get refuses all but
// kUnreadable before it starts (exit 15); an unreadable link is one of its
// links without a plug-in (exit 2), in this line.
std::string LinkRefusal(const std::string &link);

#endif

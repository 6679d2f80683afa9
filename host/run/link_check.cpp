#include "run/link_check.h"

#include "core/printable.h"
#include "net/url.h"
#include "net/url_policy.h"

const char kUnreadableLink[] =
    "no plug-in: the link is no URL that libcurl reads";

LinkFault CheckLink(const std::string &link) {
  if (link.size() > kMaxLinkBytes)
    return LinkFault::kLength;
  if (!IsWebUrl(link))
    return LinkFault::kScheme;
  if (HostOf(link).empty())
    return LinkFault::kUnreadable;
  if (link.find_first_of("<>\"") != std::string::npos)
    return LinkFault::kMarkup;
  return LinkFault::kNone;
}

std::string LinkRefusal(const std::string &link) {
  switch (CheckLink(link)) {
  case LinkFault::kNone:
    break;
  case LinkFault::kLength:
    // Not repeated: a line of 8 KiB tells nobody anything.
    return "a link longer than 8 KiB (" + std::to_string(link.size()) +
           " bytes)";
  case LinkFault::kScheme:
    return "not an http or https link: " + Printable(link);
  case LinkFault::kUnreadable:
    return Printable(link) + ": " + kUnreadableLink;
  case LinkFault::kMarkup:
    return "a link with markup (<, > or \"): " + Printable(link);
  }
  return "";
}

/*
 * Tests a link against one rule after another and returns the first reason that applies, or an
 * empty string. Length comes first, so that an oversized link is neither scanned nor echoed.
 */
#include "core/link_check.h"

#include "core/printable.h"
#include "net/url.h"
#include "net/url_policy.h"

namespace {

bool HasControl(const std::string &text) {
  for (const char c : text) {
    // char may be signed: without the cast the UTF-8 byte 0xC3 would be negative, so below 0x20,
    // and count as a control character.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
      return true;
  }
  return false;
}

} // namespace

std::string LinkRefusal(const std::string &link) {
  if (link.size() > kMaxLinkBytes) {
    // Not repeated: a line of 8 KiB tells nobody anything.
    return "a link longer than 8 KiB (" + std::to_string(link.size()) +
           " bytes)";
  }
  std::string reason;
  if (HasControl(link))
    reason = "a link with a control character (CR, LF, NUL, ESC, ...)";
  else if (!IsWebUrl(link))
    reason = "not an http or https link";
  else if (link.find_first_of("<>\"") != std::string::npos)
    reason = "a link with markup (<, > or \")";
  else if (link.find(' ') != std::string::npos)
    reason = "a link with a space (write it as %20)";
  else if (const auto url = ParseUrl(link); !url || url->host.empty())
    reason = "not a link with a host name that curl reads";
  if (reason.empty())
    return "";
  return reason + ": " + Printable(link);
}

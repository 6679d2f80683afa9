/*
 * Checks a connect-to entry in one pass from left to right, with no lookup or connection. A
 * string_view over the entry serves as the cursor: each helper takes its part off the front and
 * returns an empty string, or returns a message. ConnectToError runs host, port, host, port in
 * that order and goes on only while the message is still empty.
 */
#include "net/connect_to.h"

#include <charconv>
#include <string_view>

namespace {

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The host part of a --connect-to entry at the front of text, up to the
// ':' after it; text keeps what follows that ':'.
std::string TakeHost(std::string_view &text) {
  std::string_view host;
  // Brackets are handled first, since the colons inside an IPv6 address would otherwise end the
  // host early.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos)
      return "an IPv6 address without its closing ]";
    host = text.substr(1, close - 1);
    if (host.find(':') == std::string_view::npos ||
        host.find_first_not_of("0123456789abcdefABCDEF:.") !=
            std::string_view::npos) {
      return "[" + std::string(host) + "] is no IPv6 address";
    }
    text.remove_prefix(close + 1);
    if (text.empty() || text.front() != ':')
      return "a ':' must follow an IPv6 address's ]";
    text.remove_prefix(1);
    return {};
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    return "not HOST1:PORT1:HOST2:PORT2";
  host = text.substr(0, colon);
  // An empty host passes, as the search finds nothing in it.
  if (host.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") !=
      std::string_view::npos) {
    return "\"" + std::string(host) + "\" is no host name";
  }
  text.remove_prefix(colon + 1);
  return {};
}

// The port at the front of text, up to the ':' after it; the whole of
// text when it is the last part.
std::string TakePort(std::string_view &text, bool last) {
  const size_t colon = last ? text.size() : text.find(':');
  if (colon == std::string_view::npos)
    return "not HOST1:PORT1:HOST2:PORT2";
  const std::string_view port = text.substr(0, colon);
  if (!port.empty()) {
    int number = 0;
    // from_chars alone would accept "80x" as 80, hence the digit test. Five digits reach at most
    // 99999, which fits an int; "00080" passes as 80.
    if (!IsDigits(port) || port.size() > 5 ||
        std::from_chars(port.data(), port.data() + port.size(), number).ec !=
            std::errc() ||
        number < 1 || number > 65535) {
      return "port \"" + std::string(port) +
             "\" is not a number from 1 to 65535";
    }
  }
  // The last port has no ':' after it, so colon + 1 would run past the end.
  text.remove_prefix(last ? colon : colon + 1);
  return {};
}

} // namespace

std::string ConnectToError(const std::string &entry) {
  std::string_view text = entry;
  std::string error = TakeHost(text);
  if (error.empty())
    error = TakePort(text, false);
  if (error.empty())
    error = TakeHost(text);
  // For "a:1:b:2:3" the rest here is "2:3"; TakePort would blame the port rather than the extra
  // part.
  if (error.empty() && text.find(':') != std::string_view::npos)
    error = "not HOST1:PORT1:HOST2:PORT2";
  if (error.empty())
    error = TakePort(text, true);
  return error;
}

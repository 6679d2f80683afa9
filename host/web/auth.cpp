/*
 * Keeps the access token in a file of the state directory and picks credentials out of request
 * headers. LoadOrMakeToken reuses a well-formed stored token or writes a fresh one; CookieValue
 * and BearerToken extract what a client sent, and SameSecret compares two such strings. The
 * functions share no state. Failing to make or store the token throws, while a header without the
 * wanted value gives an empty string.
 */
#include "web/auth.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "core/work_dir.h"

namespace {

bool IsToken(const std::string &text) {
  return text.size() == 64 &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string NewToken() {
  unsigned char bytes[32];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so each round goes on from got.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error(std::string("no random bytes for the token: ") +
                               std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    // High half first: the byte 0xa7 becomes "a7".
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

} // namespace

std::string LoadOrMakeToken(const std::filesystem::path &stateDir) {
  const std::filesystem::path path = stateDir / "token";
  {
    std::ifstream in(path);
    std::string token;
    // A missing, unreadable or malformed file falls through to a new token, which replaces its
    // content.
    if (in && std::getline(in, token) && IsToken(token))
      return token;
  }
  const std::string token = NewToken();
  // Never readable by others, not even for a moment.
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
           0600);
  const std::string line = token + "\n";
  // The mode given to open applies only to a file it creates; fchmod narrows an existing one
  // before the token is written.
  const bool written = fd >= 0 && fchmod(fd, 0600) == 0 &&
                       WriteAll(fd, line.data(), line.size());
  // Taken before close, which may change errno.
  const int error = errno;
  if (fd >= 0)
    close(fd);
  if (!written) {
    throw std::runtime_error("cannot write " + path.string() + ": " +
                             std::strerror(error));
  }
  return token;
}

bool SameSecret(const std::string &a, const std::string &b) {
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  // With unequal sizes b is compared with itself: the indexes stay in range and the loop still
  // runs b.size() times, while differ is already 1.
  const std::string &same = a.size() == b.size() ? a : b;
  for (size_t i = 0; i < b.size(); ++i)
    differ |= static_cast<unsigned char>(same[i] ^ b[i]);
  return differ == 0;
}

std::string CookieValue(const std::string &header, const std::string &name) {
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos)
      end = header.size();
    const size_t start = header.find_first_not_of(' ', at);
    // False for an empty or blank piece, as in "a=1; ;b=2", which is skipped.
    if (start < end) {
      const std::string pair = header.substr(start, end - start);
      const size_t equals = pair.find('=');
      if (equals != std::string::npos && pair.substr(0, equals) == name)
        return pair.substr(equals + 1);
    }
    at = end + 1;
  }
  return {};
}

std::string BearerToken(const std::string &header) {
  const std::string scheme = "Bearer ";
  if (header.size() <= scheme.size() ||
      strncasecmp(header.c_str(), scheme.c_str(), scheme.size()) != 0) {
    return {};
  }
  const size_t start = header.find_first_not_of(' ', scheme.size());
  return start == std::string::npos ? std::string() : header.substr(start);
}

bool OriginAllowed(const std::string &origin, const std::string &host) {
  return origin.empty() || origin == "http://" + host;
}

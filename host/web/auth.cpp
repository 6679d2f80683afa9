/*
 * Makes, stores and checks the token, and signs addresses with it. LoadOrMakeToken reads the
 * stored token or falls back to RenewToken, which draws random bytes and puts them on disk;
 * TokenHolder keeps the copy that requests are compared with and replaces it under its mutex.
 * AddressSignature and SignatureValid work on the same signed text with the token as the key, so a
 * renewed token also voids the addresses signed before.
 */
#include "web/auth.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "core/file_writes.h"

namespace {

bool IsToken(const std::string &text) {
  return text.size() == 64 &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string Hex(const unsigned char *bytes, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

std::string NewToken() {
  unsigned char bytes[32];
  size_t got = 0;
  // getrandom may hand out fewer bytes than asked or be interrupted by a signal, so it is called
  // until all 32 are there.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error(std::string("no random bytes for the token: ") +
                               std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  return Hex(bytes, sizeof bytes);
}

// Writes token as stateDir/token by a rename, so that a reader finds the
// old token or the new one, never a part, and a link there is replaced,
// not followed. Never readable by others, not even for a moment.
void WriteToken(const std::filesystem::path &stateDir,
                const std::string &token) {
  const std::filesystem::path path = stateDir / "token";
  const std::filesystem::path fresh = stateDir / "token.new";
  // A leftover token.new would make the O_EXCL open below fail.
  unlink(fresh.c_str());
  const int fd =
      open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
           0600);
  const std::string line = token + "\n";
  // The chain stops at the first failure, so errno is that step's and has to be saved before close
  // can change it. fsync comes before the rename; otherwise a crash could leave the final name on
  // an empty file.
  bool written = fd >= 0 && fchmod(fd, 0600) == 0 &&
                 WriteAll(fd, line.data(), line.size()) && fsync(fd) == 0;
  int error = errno;
  if (fd >= 0)
    close(fd);
  if (written && rename(fresh.c_str(), path.c_str()) != 0) {
    written = false;
    error = errno;
  }
  if (!written) {
    unlink(fresh.c_str());
    throw std::runtime_error("cannot write " + path.string() + ": " +
                             std::strerror(error));
  }
}

} // namespace

std::string LoadOrMakeToken(const std::filesystem::path &stateDir) {
  {
    // A missing, unreadable or malformed file ends in a new token.
    std::ifstream in(stateDir / "token");
    std::string token;
    if (in && std::getline(in, token) && IsToken(token))
      return token;
  }
  return RenewToken(stateDir);
}

std::string RenewToken(const std::filesystem::path &stateDir) {
  const std::string token = NewToken();
  WriteToken(stateDir, token);
  return token;
}

std::string TokenHolder::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return token_;
}

std::string TokenHolder::Renew() {
  // Under the lock: two renewals at once leave the file and the token
  // admitted the same.
  std::lock_guard<std::mutex> lock(mutex_);
  token_ = RenewToken(stateDir_);
  return token_;
}

bool SameSecret(const std::string &a, const std::string &b) {
  // With different lengths b is compared with itself: the loop still runs over all of b without
  // reading past the end of a, and differ, already 1, keeps the result false.
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  const std::string &same = a.size() == b.size() ? a : b;
  for (size_t i = 0; i < b.size(); ++i)
    differ |= static_cast<unsigned char>(same[i] ^ b[i]);
  return differ == 0;
}

std::string BearerToken(const std::string &header) {
  const std::string scheme = "Bearer ";
  // The scheme matches in upper or lower case, and extra spaces after it are skipped; a header
  // with nothing behind the scheme gives an empty token.
  if (header.size() <= scheme.size() ||
      strncasecmp(header.c_str(), scheme.c_str(), scheme.size()) != 0) {
    return {};
  }
  const size_t start = header.find_first_not_of(' ', scheme.size());
  return start == std::string::npos ? std::string() : header.substr(start);
}

bool OriginAllowed(const std::string &origin, const std::string &host) {
  // The port is part of both headers, so a page on another port of the same host is refused.
  return origin.empty() || origin == "http://" + host;
}

std::string HmacSha256Hex(const std::string &key, const std::string &text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char *>(text.data()), text.size(),
           digest, &size) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return Hex(digest, size);
}

std::string AddressSignature(const std::string &token,
                             const std::string &method, const std::string &path,
                             int64_t expires) {
  // Line breaks cannot occur in a method or a decoded request path that
  // reaches a route, so no two requests sign the same text.
  return HmacSha256Hex(token,
                       method + "\n" + path + "\n" + std::to_string(expires));
}

bool SignatureValid(const std::string &token, const std::string &method,
                    const std::string &path, const std::string &expires,
                    const std::string &signature, int64_t now) {
  int64_t until = 0;
  const auto [end, error] =
      std::from_chars(expires.data(), expires.data() + expires.size(), until);
  // With now at 1000, expiries from 1000 to 1060 pass, while 999 and 1061 fail. A minus sign is
  // refused and until < now is tested first, so the subtraction cannot overflow.
  if (expires.empty() || error != std::errc() ||
      end != expires.data() + expires.size() || expires.front() == '-' ||
      until < now || until - now > kSignedAddressSeconds) {
    return false;
  }
  return SameSecret(AddressSignature(token, method, path, until), signature);
}

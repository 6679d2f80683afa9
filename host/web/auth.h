// Who may use plghost serve: whoever holds the token it printed, sent in
// the Authorization header (no cookie: cookies do not tell the ports of
// one host apart), or a file's address signed with that token.
#ifndef PLGHOST_AUTH_H
#define PLGHOST_AUTH_H

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

// The token in stateDir/token, made there (mode 0600) when missing: 32
// random bytes as 64 lower-case hex digits. Throws std::runtime_error when
// it can be neither read nor made.
std::string LoadOrMakeToken(const std::filesystem::path &stateDir);

// A new token in stateDir/token in place of the old one. Throws
// std::runtime_error when it cannot be written.
std::string RenewToken(const std::filesystem::path &stateDir);

// The token that admits requests now, shared by the server's threads.
class TokenHolder {
public:
  TokenHolder(std::string token, std::filesystem::path stateDir)
      : token_(std::move(token)), stateDir_(std::move(stateDir)) {}
  std::string Current() const;
  // Writes a new token and admits only that one from now on; throws as
  // RenewToken does, the old token kept then.
  std::string Renew();

private:
  mutable std::mutex mutex_;
  std::string token_;
  const std::filesystem::path stateDir_;
};

// Whether a and b are equal, in a time that does not depend on where they
// differ.
bool SameSecret(const std::string &a, const std::string &b);

// The token of an "Authorization: Bearer TOKEN" header, or empty.
std::string BearerToken(const std::string &header);

// Whether a request that changes something may come from origin (its
// Origin header; empty: none sent, as by curl) to host (its Host header).
bool OriginAllowed(const std::string &origin, const std::string &host);

// HMAC-SHA256 of text under key, as 64 lower-case hex digits.
std::string HmacSha256Hex(const std::string &key, const std::string &text);

// How long a signed address holds, in seconds.
inline constexpr int64_t kSignedAddressSeconds = 60;

// The signature that lets a request of method for path through until
// expires (unix seconds), without the token itself.
std::string AddressSignature(const std::string &token,
                             const std::string &method, const std::string &path,
                             int64_t expires);

// Whether signature signs method and path until expires (the decimal text
// of the address), and now (unix seconds) is within that time.
bool SignatureValid(const std::string &token, const std::string &method,
                    const std::string &path, const std::string &expires,
                    const std::string &signature, int64_t now);

#endif

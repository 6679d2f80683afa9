// Who may use plghost serve: whoever holds the token it printed, from a
// page of its own origin.
#ifndef PLGHOST_AUTH_H
#define PLGHOST_AUTH_H

#include <filesystem>
#include <string>

inline constexpr char kTokenCookie[] = "plghost_token";

// The token in stateDir/token, made there (mode 0600) when missing: 32
// random bytes as 64 lower-case hex digits. Throws std::runtime_error when
// it can be neither read nor made.
std::string LoadOrMakeToken(const std::filesystem::path &stateDir);

// Whether a and b are equal, in a time that does not depend on where they
// differ.
bool SameSecret(const std::string &a, const std::string &b);

// The value of the cookie called name in a Cookie header, or empty.
std::string CookieValue(const std::string &header, const std::string &name);

// The token of an "Authorization: Bearer TOKEN" header, or empty.
std::string BearerToken(const std::string &header);

// Whether a request that changes something may come from origin (its
// Origin header; empty: none sent, as by curl) to host (its Host header).
bool OriginAllowed(const std::string &origin, const std::string &host);

#endif

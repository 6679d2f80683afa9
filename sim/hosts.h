// The host names the simulator answers to, and what each one serves.
#ifndef PLG_SIM_HOSTS_H
#define PLG_SIM_HOSTS_H

#include <optional>
#include <string>
#include <string_view>

#include "sessions.h"

enum class HostRole {
  kPages,     // download pages, captcha images, form posts
  kToWww,     // every request redirected to the www host
  kDownloads, // the files themselves
};

struct HostInfo {
  Service service;
  HostRole role;
  // The site's own domain: the cookie's domain, and the download host is
  // "dl." in front of it, so the session cookie reaches the download.
  std::string domain;
};

// What a Host header names (any ":port" and case ignored); nothing for a
// host the simulator does not serve.
std::optional<HostInfo> LookUpHost(std::string_view hostHeader);

#endif

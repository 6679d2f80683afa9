/*
 * Turns a Host header into a service, a role and a site domain by normalising the name and
 * searching a fixed table. A name without a row gives nullopt.
 */
#include "hosts.h"

#include <algorithm>

namespace {

struct HostRow {
  std::string_view name;
  Service service;
  HostRole role;
  std::string_view domain;
};

constexpr HostRow kHosts[] = {
    {"tessivo.ru", Service::kTessivo, HostRole::kPages, "tessivo.ru"},
    {"www.tessivo.ru", Service::kTessivo, HostRole::kPages, "tessivo.ru"},
    {"dl.tessivo.ru", Service::kTessivo, HostRole::kDownloads, "tessivo.ru"},
    {"tessivo.com", Service::kTessivo, HostRole::kPages, "tessivo.com"},
    {"www.tessivo.com", Service::kTessivo, HostRole::kPages, "tessivo.com"},
    {"dl.tessivo.com", Service::kTessivo, HostRole::kDownloads, "tessivo.com"},
    {"tessivo.net", Service::kTessivo, HostRole::kPages, "tessivo.net"},
    {"www.tessivo.net", Service::kTessivo, HostRole::kPages, "tessivo.net"},
    {"dl.tessivo.net", Service::kTessivo, HostRole::kDownloads, "tessivo.net"},
    {"tessivo.org", Service::kTessivo, HostRole::kPages, "tessivo.org"},
    {"dl.tessivo.org", Service::kTessivo, HostRole::kDownloads, "tessivo.org"},
    {"kalvora.com", Service::kKalvora, HostRole::kToWww, "kalvora.com"},
    {"www.kalvora.com", Service::kKalvora, HostRole::kPages, "kalvora.com"},
    {"dl.kalvora.com", Service::kKalvora, HostRole::kDownloads, "kalvora.com"},
    {"durmelle.com", Service::kDurmelle, HostRole::kPages, "durmelle.com"},
    {"www.durmelle.com", Service::kDurmelle, HostRole::kPages, "durmelle.com"},
    {"dl.durmelle.com", Service::kDurmelle, HostRole::kDownloads,
     "durmelle.com"},
};

} // namespace

std::optional<HostInfo> LookUpHost(std::string_view hostHeader) {
  std::string host(hostHeader.substr(0, hostHeader.find(':')));
  std::transform(host.begin(), host.end(), host.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // Drops one final dot, the fully qualified way of writing the same name.
  if (!host.empty() && host.back() == '.')
    host.pop_back();
  for (const HostRow &row : kHosts) {
    if (row.name == host)
      return HostInfo{row.service, row.role, std::string(row.domain)};
  }
  return std::nullopt;
}

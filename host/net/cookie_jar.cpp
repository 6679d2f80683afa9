#include "net/cookie_jar.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/file_writes.h"
#include "net/url.h"
#include "net/url_policy.h"

bool WriteCookieJar(const std::string &path,
                    const std::vector<std::string> &lines, std::string &error) {
  std::string text = "# Netscape HTTP Cookie File\n";
  for (const std::string &line : lines) {
    // A line break in a cookie would make lines of its own in the file.
    if (line.find_first_of("\r\n") == std::string::npos)
      text += line + "\n";
  }

  // mkstemp makes the file with O_EXCL and mode 0600 whatever the umask.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot write the cookie jar " + path + ": " + strerror(errno);
    return false;
  }
  const bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
                       WriteAll(fd, text.data(), text.size());
  const int writeErrno = errno;
  if (close(fd) != 0 || !written) {
    error = "cannot write the cookie jar " + path + ": " +
            strerror(written ? errno : writeErrno);
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write the cookie jar " + path + ": " + strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char &c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// What of a URL decides which cookies go with it.
struct CookieTarget {
  bool https = false;
  std::string host;       // lower case, IPv6 without its brackets
  std::string path = "/"; // without query or fragment
};

// Read as curl reads the URL it fetches, so that the host and path that
// pick the cookies are the ones the request goes to ("/get/../x" is "/x").
std::optional<CookieTarget> TargetOf(const std::string &url) {
  const std::optional<ParsedUrl> parsed = ParseUrl(url);
  if (!parsed || !IsWebUrl(url))
    return std::nullopt;
  std::string_view host = parsed->host;
  if (host.starts_with('[') && host.ends_with(']'))
    host = host.substr(1, host.size() - 2);
  while (host.ends_with('.'))
    host.remove_suffix(1);
  CookieTarget target;
  target.https = parsed->scheme == "https";
  target.host = Lower(host);
  target.path = parsed->path;
  return target;
}

bool DomainMatches(const std::string &host, std::string_view domain,
                   bool subdomains) {
  while (domain.starts_with('.'))
    domain.remove_prefix(1);
  if (domain.starts_with('[') && domain.ends_with(']'))
    domain = domain.substr(1, domain.size() - 2);
  const std::string lower = Lower(domain);
  if (lower.empty())
    return false;
  if (host == lower)
    return true;
  return subdomains && host.size() > lower.size() && host.ends_with(lower) &&
         host[host.size() - lower.size() - 1] == '.';
}

// A cookie path applies to its own path and to those below it.
bool PathMatches(const std::string &path, std::string_view cookiePath) {
  if (cookiePath.empty() || cookiePath == path)
    return true;
  return path.starts_with(cookiePath) &&
         (cookiePath.ends_with('/') || path[cookiePath.size()] == '/');
}

// Bytes that would end or split the header line, or the cookie list.
bool Safe(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || c == ';';
  });
}

} // namespace

std::string CookieHeaderFor(const std::vector<std::string> &lines,
                            const std::string &url, std::time_t now) {
  const std::optional<CookieTarget> target = TargetOf(url);
  if (!target || target->host.empty())
    return {};
  std::string header;
  for (const std::string &line : lines) {
    // As WriteCookieJar leaves it out.
    if (line.find_first_of("\r\n") != std::string::npos)
      continue;
    std::string_view rest = line;
    // libcurl marks HttpOnly cookies so; any other "#" line is a comment.
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    if (rest.starts_with(kHttpOnly))
      rest.remove_prefix(kHttpOnly.size());
    else if (rest.starts_with('#'))
      continue;
    std::vector<std::string_view> fields;
    for (size_t tab; (tab = rest.find('\t')) != std::string_view::npos;) {
      fields.push_back(rest.substr(0, tab));
      rest.remove_prefix(tab + 1);
    }
    fields.push_back(rest);
    // domain, include subdomains, path, secure, expiry, name, value
    if (fields.size() != 7)
      continue;
    const std::string_view expiry = fields[4];
    int64_t expires = 0;
    const auto [end, error] =
        std::from_chars(expiry.data(), expiry.data() + expiry.size(), expires);
    if (error != std::errc() || end != expiry.data() + expiry.size())
      continue;
    // 0: a session cookie, which lives as long as the session.
    if (expires != 0 && expires <= static_cast<int64_t>(now))
      continue;
    if (!DomainMatches(target->host, fields[0], fields[1] == "TRUE") ||
        !PathMatches(target->path, fields[2]) ||
        (fields[3] == "TRUE" && !target->https) || fields[5].empty() ||
        !Safe(fields[5]) || !Safe(fields[6])) {
      continue;
    }
    if (!header.empty())
      header += "; ";
    header.append(fields[5]).append("=").append(fields[6]);
  }
  return header;
}

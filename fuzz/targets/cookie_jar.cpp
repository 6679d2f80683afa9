// The cookie lines of a Netscape cookie file, as plghost picks the ones
// that go with an address: any lines are read without harm, a cookie goes
// only where its domain, path and secure flag let it (by the address curl
// fetches), the header line cannot be broken, and the lines written to a
// jar file read back to the same cookies.
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "net/cookie_jar.h"
#include "net/url.h"

namespace {

std::string Lower(std::string text) {
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c | 0x20);
  }
  return text;
}

std::vector<std::string> Split(const std::string &text, char at) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(at, start)) != std::string::npos;) {
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

struct Address {
  std::string host, path;
  bool https = false;
};

// Whether the cookie line may go to the address, by RFC 6265's matching.
bool Fits(const std::string &line, const Address &to, std::time_t now,
          const std::string &pair) {
  std::string rest = line;
  if (rest.rfind("#HttpOnly_", 0) == 0)
    rest = rest.substr(10);
  else if (rest.rfind('#', 0) == 0)
    return false;
  const std::vector<std::string> f = Split(rest, '\t');
  if (f.size() != 7 || f[5] + "=" + f[6] != pair)
    return false;
  int64_t expires = 0;
  const auto [end, error] =
      std::from_chars(f[4].data(), f[4].data() + f[4].size(), expires);
  if (error != std::errc() || end != f[4].data() + f[4].size() ||
      (expires != 0 && expires <= static_cast<int64_t>(now))) {
    return false;
  }
  std::string domain = Lower(f[0]);
  while (!domain.empty() && domain[0] == '.')
    domain.erase(0, 1);
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']')
    domain = domain.substr(1, domain.size() - 2);
  const bool domainFits =
      !domain.empty() && (to.host == domain ||
                          (f[1] == "TRUE" && to.host.size() > domain.size() &&
                           to.host.compare(to.host.size() - domain.size(),
                                           domain.size(), domain) == 0 &&
                           to.host[to.host.size() - domain.size() - 1] == '.'));
  const std::string &path = f[2];
  const bool pathFits = path.empty() || path == to.path ||
                        (to.path.rfind(path, 0) == 0 &&
                         (path.back() == '/' || to.path[path.size()] == '/'));
  return domainFits && pathFits && (f[3] != "TRUE" || to.https);
}

std::string ReadJar(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace

// Input: a 32-bit time (now), the URL, then one text a line of the jar.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const std::time_t now = static_cast<uint32_t>(in.Int());
  const std::string url = in.Text();
  std::vector<std::string> lines;
  for (int i = 0; i < 64; ++i) {
    std::string line = in.Text();
    if (line.empty() && i > 0 && lines.back().empty())
      break; // the input is spent
    lines.push_back(std::move(line));
  }

  const std::string header = CookieHeaderFor(lines, url, now);
  if (!header.empty()) {
    const std::optional<ParsedUrl> parsed = ParseUrl(url);
    FUZZ_REQUIRE(parsed &&
                     (parsed->scheme == "http" || parsed->scheme == "https"),
                 "cookies " << Quoted(header) << " for " << Quoted(url));
    for (const char c : header) {
      const auto u = static_cast<unsigned char>(c);
      FUZZ_REQUIRE(u >= 0x20 && u != 0x7F,
                   "the header " << Quoted(header) << " breaks its line");
    }
    Address to;
    to.host = Lower(parsed->host);
    if (to.host.size() >= 2 && to.host.front() == '[' && to.host.back() == ']')
      to.host = to.host.substr(1, to.host.size() - 2);
    while (!to.host.empty() && to.host.back() == '.')
      to.host.pop_back();
    to.path = parsed->path;
    to.https = parsed->scheme == "https";
    const std::vector<std::string> pairs = Split(header, ';');
    for (size_t i = 0; i < pairs.size(); ++i) {
      // "; " between two.
      const std::string cookie = i > 0 ? pairs[i].substr(1) : pairs[i];
      bool fits = false;
      for (const std::string &line : lines)
        fits = fits || Fits(line, to, now, cookie);
      FUZZ_REQUIRE(fits, Quoted(cookie)
                             << " goes to " << Quoted(url) << " (host "
                             << Quoted(to.host) << ", path " << Quoted(to.path)
                             << "), where no line lets it");
    }
  }

  // Written to a jar and read back, the lines give the same cookies.
  char dir[] = "/tmp/fuzz-cookie-jar-XXXXXX";
  FUZZ_REQUIRE(mkdtemp(dir) != nullptr, "no temporary folder");
  const std::string jar = std::string(dir) + "/jar";
  std::string error;
  FUZZ_REQUIRE(WriteCookieJar(jar, lines, error), error);
  std::vector<std::string> read = Split(ReadJar(jar), '\n');
  unlink(jar.c_str());
  rmdir(dir);
  FUZZ_REQUIRE(read.size() >= 2 &&
                   read.front() == "# Netscape HTTP Cookie File" &&
                   read.back().empty(),
               "the jar is " << read.size() << " lines");
  read.erase(read.begin());
  read.pop_back();
  const std::string again = CookieHeaderFor(read, url, now);
  FUZZ_REQUIRE(again == header, "the cookies " << Quoted(header)
                                               << " read back as "
                                               << Quoted(again));
  return 0;
}

/*
 * Gives the page handlers their session cookie, path ids, picture seeds and direct links, and
 * holds stalled answers until shutdown.
 */
#include "services.h"

#include <chrono>
#include <random>
#include <thread>

#include "http_util.h"

std::string JoinSession(const httplib::Request &request,
                        httplib::Response &response, SimState &state,
                        const HostInfo &host) {
  bool created = false;
  std::string sid =
      state.sessions.Join(CookieValue(request, "sid"), host.service, created);
  // The leading "." domain lets the download host receive a cookie set by a page.
  if (created) {
    response.set_header("Set-Cookie",
                        "sid=" + sid + "; Domain=." + host.domain + "; Path=/");
  }
  return sid;
}

std::string PathId(const httplib::Request &request, std::string_view prefix) {
  const std::string_view path = request.path;
  if (!path.starts_with(prefix))
    return {};
  const std::string_view id = path.substr(prefix.size());
  // With prefix "/file/", "/file/a" gives "a" and "/file/a/b" gives nothing.
  return id.find('/') == std::string_view::npos ? std::string(id)
                                                : std::string();
}

std::uint64_t CaptchaSeed() {
  // One generator per thread, so parallel requests need no lock.
  thread_local std::mt19937_64 random(std::random_device{}());
  return random();
}

std::string DirectLink(const HostInfo &host, const std::string &id) {
  return "http://dl." + host.domain + "/get/" + id + "/" + id;
}

void Stall(const Faults &faults) {
  // 1200 waits of 50 ms make 60 seconds; a null stopping means the full wait.
  for (int i = 0; i < 1200 && !(faults.stopping && *faults.stopping); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

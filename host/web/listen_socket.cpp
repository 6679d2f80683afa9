#include "web/listen_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Connections the kernel holds for accept: a burst of a page's requests
// and of many tabs at once.
constexpr int kBacklog = 512;

// Open files for every connection the gate allows, with room for the
// queue's own files and downloads.
constexpr rlim_t kWantedFiles = 1 << 16;

std::string Reason(int error) {
  if (error == EADDRINUSE)
    return "the port is taken";
  if (error == EACCES)
    return "the port is reserved (below 1024) or not allowed";
  if (error == EADDRNOTAVAIL)
    return "no such address on this machine";
  return std::strerror(error);
}

} // namespace

ListenSocket Listen(const std::string &host, int port) {
  ListenSocket result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo *found = nullptr;
  const std::string service = std::to_string(port);
  const int lookup = getaddrinfo(host.empty() ? nullptr : host.c_str(),
                                 service.c_str(), &hints, &found);
  if (lookup != 0) {
    result.error = gai_strerror(lookup);
    return result;
  }
  int error = EADDRNOTAVAIL;
  for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
               a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    // Only to bind again at once after a restart, while the old
    // connections linger in TIME_WAIT.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (a->ai_family == AF_INET6)
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, kBacklog) != 0) {
      error = errno;
      close(fd);
      // Another server on one of a name's addresses (localhost's ::1,
      // say) would still get the clients that try that one first.
      if (error == EADDRINUSE)
        break;
      continue;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size);
    char portText[NI_MAXSERV] = "";
    getnameinfo(reinterpret_cast<sockaddr *>(&bound), size, nullptr, 0,
                portText, sizeof portText, NI_NUMERICSERV);
    result.fd = fd;
    result.port = std::atoi(portText);
    break;
  }
  freeaddrinfo(found);
  if (result.fd < 0)
    result.error = Reason(error);
  return result;
}

long RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 1024;
  const rlim_t wanted = std::min(limit.rlim_max, kWantedFiles);
  if (limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
      limit = raised;
  }
  return static_cast<long>(std::min(limit.rlim_cur, kWantedFiles));
}

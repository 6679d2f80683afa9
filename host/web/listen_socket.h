// serve's listening socket, made here rather than by cpp-httplib: without
// SO_REUSEPORT, so that a second server on the same port is refused instead
// of being handed half of the connections.
#ifndef PLGHOST_LISTEN_SOCKET_H
#define PLGHOST_LISTEN_SOCKET_H

#include <string>

struct ListenSocket {
  int fd = -1;       // non-blocking, close-on-exec; -1 when it failed
  int port = 0;      // the port bound (the one picked when 0 was asked)
  std::string error; // why it failed, e.g. "the port is taken"
};

// A socket listening on host (an IPv4 or IPv6 address, or a name such as
// localhost) and port (0: any free one).
ListenSocket Listen(const std::string &host, int port);

// Raises the soft limit of open files towards the hard one; the limit now.
long RaiseOpenFileLimit();

#endif

#include "web/gate_stream.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

GateStream::GateStream(int fd, std::string request, std::string peer,
                       int peerPort, std::chrono::milliseconds writeTime)
    : fd_(fd), request_(std::move(request)), peer_(std::move(peer)),
      peerPort_(peerPort), writeTime_(writeTime) {}

bool GateStream::WaitWritable(int timeoutMs) const {
  pollfd watch{fd_, POLLOUT | POLLRDHUP, 0};
  int ready = 0;
  do {
    ready = poll(&watch, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  // A peer that shut its side has closed its tab or its client: nobody
  // reads what comes next.
  return ready > 0 && (watch.revents & POLLOUT) != 0 &&
         (watch.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) == 0;
}

bool GateStream::is_writable() const {
  return !broken_ && WaitWritable(static_cast<int>(writeTime_.count()));
}

ssize_t GateStream::read(char *ptr, size_t size) {
  const size_t n = std::min(size, request_.size() - read_);
  std::memcpy(ptr, request_.data() + read_, n);
  read_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t GateStream::write(const char *ptr, size_t size) {
  size_t written = 0;
  while (!broken_ && written < size) {
    const ssize_t n = send(fd_, ptr + written, size - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitWritable(static_cast<int>(writeTime_.count())))
        broken_ = true;
    } else {
      broken_ = true;
    }
  }
  return broken_ ? -1 : static_cast<ssize_t>(size);
}

void GateStream::get_remote_ip_and_port(std::string &ip, int &port) const {
  ip = peer_;
  port = peerPort_;
}

void GateStream::get_local_ip_and_port(std::string &ip, int &port) const {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  char host[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
  if (getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &size) == 0)
    getnameinfo(reinterpret_cast<sockaddr *>(&local), size, host, sizeof host,
                service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
  ip = host;
  port = std::atoi(service);
}

socket_t GateStream::socket() const { return fd_; }

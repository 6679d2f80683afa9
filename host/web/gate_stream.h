// One request of a connection as cpp-httplib's Stream: its bytes, read by
// the gate already, and the socket to write the answer to.
#ifndef PLGHOST_GATE_STREAM_H
#define PLGHOST_GATE_STREAM_H

#include <chrono>
#include <string>

#include <httplib.h>

class GateStream : public httplib::Stream {
public:
  // fd is non-blocking; a write that makes no progress for writeTime
  // fails.
  GateStream(int fd, std::string request, std::string peer, int peerPort,
             std::chrono::milliseconds writeTime);

  bool is_readable() const override { return true; }
  // False once the peer has gone (closed or reset): an answer that goes
  // on and on, an event stream, ends as soon as it checks.
  bool is_writable() const override;
  ssize_t read(char *ptr, size_t size) override;
  ssize_t write(const char *ptr, size_t size) override;
  void get_remote_ip_and_port(std::string &ip, int &port) const override;
  void get_local_ip_and_port(std::string &ip, int &port) const override;
  socket_t socket() const override;

  // Whether a write failed: the connection is not to be used again.
  bool broken() const { return broken_; }

private:
  // Waits for room to write or for the peer's end; false on the end.
  bool WaitWritable(int timeoutMs) const;

  int fd_;
  std::string request_;
  size_t read_ = 0;
  std::string peer_;
  int peerPort_;
  std::chrono::milliseconds writeTime_;
  bool broken_ = false;
};

#endif

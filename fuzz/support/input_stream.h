// A connection for cpp-httplib's request processing in a harness: it reads
// the fuzzer's bytes and leaves what is written to the harness.
#ifndef PLG_FUZZ_INPUT_STREAM_H
#define PLG_FUZZ_INPUT_STREAM_H

#include <algorithm>
#include <string>
#include <string_view>

#include <httplib.h>

class InputStream : public httplib::Stream {
public:
  // in must outlive the stream.
  explicit InputStream(std::string_view in) : in_(in) {}
  bool is_readable() const override { return true; }
  ssize_t read(char *ptr, size_t size) override {
    const size_t n = std::min(size, in_.size() - pos_);
    std::copy_n(in_.data() + pos_, n, ptr);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  void get_remote_ip_and_port(std::string &ip, int &port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string &ip, int &port) const override {
    ip = "127.0.0.1";
    port = 6880;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  size_t consumed() const { return pos_; }
  bool Unread() const { return pos_ < in_.size(); }

private:
  std::string_view in_;
  size_t pos_ = 0;
};

#endif

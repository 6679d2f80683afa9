// serve's gate's framing of requests (ScanRequest) over any bytes: a
// complete request ends after its head's blank line, within the bounds,
// and is complete at its last byte and not before; a refusal has one of
// the gate's statuses; bytes read in pieces frame as they do whole; and
// cpp-httplib, handed a complete request that it takes, reads exactly its
// bytes (its head only, for a method without a body), so that the two
// never disagree on where a body or the next request starts.
//
// Input: a byte for the bounds (small ones, so that they are reached), a
// byte for the size of the pieces, then the bytes of the connection.
#include <algorithm>
#include <set>
#include <string>

#include <httplib.h>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "input_stream.h"
#include "web/request_framing.h"

namespace {

using State = RequestFrame::State;

// The bytes of one request, the answer dropped.
class RequestStream : public InputStream {
public:
  using InputStream::InputStream;
  bool is_writable() const override { return true; }
  ssize_t write(const char *ptr, size_t size) override {
    if (status_ == 0 && size >= 12 && std::string_view(ptr, 9) == "HTTP/1.1 ")
      status_ = std::atoi(std::string(ptr + 9, 3).c_str());
    return static_cast<ssize_t>(size);
  }
  int status() const { return status_; }

private:
  int status_ = 0;
};

class Server : public httplib::Server {
public:
  using httplib::Server::process_request;
};

Server &TheServer(size_t maxBody) {
  static Server &server = *[] {
    auto *made = new Server;
    const auto answer = [](const httplib::Request &, httplib::Response &res) {
      res.set_content("ok", "text/plain");
    };
    made->Get(".*", answer);
    made->Post(".*", answer);
    made->Put(".*", answer);
    made->Delete(".*", answer);
    return made;
  }();
  server.set_payload_max_length(maxBody);
  return server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t bounds = in.Byte();
  const size_t piece = 1 + in.Byte() % 32;
  const size_t used = std::min<size_t>(size, 2);
  const std::string_view bytes(reinterpret_cast<const char *>(data) + used,
                               size - used);
  FramingLimits limits;
  limits.maxLine = 16 + (bounds & 3) * 24;
  limits.maxHead = limits.maxLine + 32 + ((bounds >> 2) & 3) * 64;
  limits.maxBody = ((bounds >> 4) & 15) * 24;

  const RequestFrame whole = ScanRequest(bytes, limits);
  if (whole.state == State::kRefused) {
    static const std::set<int> kStatuses = {400, 413, 414, 417, 431, 501};
    FUZZ_REQUIRE(kStatuses.count(whole.status) == 1,
                 "refused with " << whole.status);
  }
  if (whole.headBytes != 0) {
    FUZZ_REQUIRE(whole.headBytes <= limits.maxHead &&
                     bytes.substr(0, whole.headBytes).ends_with("\r\n\r\n") &&
                     bytes.find("\r\n") + 2 <= limits.maxLine,
                 "a head of " << whole.headBytes
                              << " bytes: " << Quoted(bytes.substr(0, 200)));
  }
  if (whole.expectsContinue && whole.headBytes != 0) {
    const std::string_view line =
        bytes.substr(whole.expectAt, whole.expectEnd - whole.expectAt);
    FUZZ_REQUIRE(whole.expectEnd <= whole.headBytes && line.size() > 7 &&
                     line.ends_with("\r\n") &&
                     (line[0] == 'E' || line[0] == 'e'),
                 "the Expect line is " << Quoted(line));
  }
  if (whole.state == State::kComplete) {
    FUZZ_REQUIRE(
        whole.length <= bytes.size() && whole.headBytes <= whole.length &&
            whole.length - whole.headBytes <= limits.maxBody,
        "a request of " << whole.length << " bytes, head " << whole.headBytes);
    const RequestFrame exact =
        ScanRequest(bytes.substr(0, whole.length), limits);
    FUZZ_REQUIRE(exact.state == State::kComplete &&
                     exact.length == whole.length,
                 "complete only with the bytes after it");
    const RequestFrame early =
        ScanRequest(bytes.substr(0, whole.length - 1), limits);
    FUZZ_REQUIRE(early.state == State::kIncomplete,
                 "complete or refused before its last byte");
  }

  // In pieces, each scan going on from the last.
  RequestFrame frame;
  for (size_t end = std::min(piece, bytes.size());;
       end = std::min(end + piece, bytes.size())) {
    frame = ScanRequest(bytes.substr(0, end), limits, frame);
    if (frame.state != State::kIncomplete || end == bytes.size())
      break;
  }
  FUZZ_REQUIRE(frame.state == whole.state && frame.status == whole.status &&
                   frame.length == whole.length,
               "in pieces of "
                   << piece << ": state " << static_cast<int>(frame.state)
                   << " status " << frame.status << " length " << frame.length
                   << ", whole: " << static_cast<int>(whole.state) << " "
                   << whole.status << " " << whole.length);

  if (whole.state == State::kComplete) {
    std::string request(bytes.substr(0, whole.length));
    size_t head = whole.headBytes;
    if (whole.expectsContinue) {
      request.erase(whole.expectAt, whole.expectEnd - whole.expectAt);
      head -= whole.expectEnd - whole.expectAt;
    }
    // cpp-httplib reads a body only for the methods that have one; the
    // gate drops the body of any other with the request.
    static const std::set<std::string> kWithBody = {"POST", "PUT", "PATCH",
                                                    "DELETE", "PRI"};
    const bool body =
        kWithBody.count(request.substr(0, request.find(' '))) == 1;
    RequestStream stream(request);
    bool closed = false;
    TheServer(limits.maxBody)
        .process_request(stream, false, closed, [](httplib::Request &) {});
    FUZZ_REQUIRE(stream.status() == 400 ||
                     stream.consumed() == (body ? request.size() : head),
                 "cpp-httplib read " << stream.consumed() << " of "
                                     << request.size() << " bytes (head "
                                     << head << "), answered "
                                     << stream.status() << ": "
                                     << Quoted(request.substr(0, 300)));
  }
  return 0;
}

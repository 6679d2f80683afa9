// Where one HTTP/1.x request ends in the bytes read from a connection, or
// why it is refused, before any of it is parsed further: the gate reads
// until a request is whole and hands cpp-httplib exactly its bytes. Strict
// on purpose (CRLF line ends, one framing header, no folded lines), so that
// the scanner and cpp-httplib cannot disagree on where a request stops.
#ifndef PLGHOST_REQUEST_FRAMING_H
#define PLGHOST_REQUEST_FRAMING_H

#include <cstddef>
#include <cstdint>
#include <string_view>

struct FramingLimits {
  size_t maxLine = 8 * 1024;  // the request line with its CRLF: else 414
  size_t maxHead = 16 * 1024; // the head with its blank line: else 431
  size_t maxBody = 1 << 20;   // the body as sent, chunked framing too: 413
};

struct RequestFrame {
  enum class State { kIncomplete, kComplete, kRefused };
  State state = State::kIncomplete;
  int status = 0;       // when refused: 400, 413, 414, 417, 431 or 501
  size_t headBytes = 0; // the head with its blank line; 0 until it is in
  size_t length = 0;    // the whole request, once complete
  bool api = false;     // the target starts with /api/ (as far as seen)
  bool expectsContinue = false; // "Expect: 100-continue"
  // The Expect line with its CRLF, as [expectAt, expectEnd) of the head.
  size_t expectAt = 0, expectEnd = 0;

  // Where a scan of more bytes goes on from, once the head is in.
  bool chunked = false;
  uint64_t contentLength = 0;
  size_t bodyAt = 0;     // the next chunk line not yet read, from the start
  bool trailers = false; // past the last chunk, in the trailer lines
};

// What bytes, the start of a connection's unread bytes, hold. previous is
// the frame of a scan of fewer of the same bytes (or none): its head is not
// read again and a chunked body is read on from where it stopped, so that
// a body that comes in small pieces costs no more than one that comes at
// once.
RequestFrame ScanRequest(std::string_view bytes, const FramingLimits &limits,
                         const RequestFrame &previous = {});

#endif

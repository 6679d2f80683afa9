// Where serve's gate sees a request end, or why it refuses it, over hostile
// and ordinary bytes alike; read whole or in pieces, the same answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/request_framing.h"

namespace {

using State = RequestFrame::State;

// Small bounds, so that each is reached by a short request.
const FramingLimits kSmall{64, 128, 32};

// The defaults let a row for an incomplete request end after its state. The status is compared in
// every row, so one that is not refused must report 0.
struct Case {
  const char *name;
  std::string bytes;
  State state;
  int status = 0;    // when refused
  size_t length = 0; // when complete
};

const std::string kGet = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
// Left without the blank line, so that a row can add header lines and end the head itself. It is
// 35 bytes long.
const std::string kPost = "POST /api/links HTTP/1.1\r\nHost: a\r\n";
// Built from kPost, so it must stay below it: strings in one file are initialised in the order
// they are defined.
const std::string kChunked = kPost + "Transfer-Encoding: chunked\r\n\r\n";

std::string Repeat(const std::string &text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

// Built once, on the first call, and shared by the two tests that go through the whole table.
const std::vector<Case> &Cases() {
  // Lengths count up to the end of the request, not of the bytes given: for "Content-Length: 5" it
  // is kPost, 21 bytes for that line and the blank one, and 5 of body, leaving the "GET" behind it
  // out. Chunk sizes are hex, so "21" means 33 and is over the bound of 32. Six chunks of one byte
  // are refused as well: each takes 6 bytes with its framing, 36 in all. The row with a NUL gives
  // its length because a string built from a bare pointer would stop there.
  static const std::vector<Case> cases = {
      {"plain GET", kGet, State::kComplete, 0, kGet.size()},
      {"GET and the next one sent with it", kGet + "GET /b HTTP/1.1\r\n",
       State::kComplete, 0, kGet.size()},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", State::kComplete, 0, 18},
      {"head without its blank line", "GET / HTTP/1.1\r\nHost: a\r\n",
       State::kIncomplete},
      {"head cut between CR and LF", "GET / HTTP/1.1\r\nHost: a\r\n\r",
       State::kIncomplete},
      {"nothing but a method", "GE", State::kIncomplete},
      {"LF line ends", "GET / HTTP/1.1\nHost: a\n\n", State::kRefused, 400},
      {"a CR inside a value", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n",
       State::kRefused, 400},
      {"a NUL inside a value",
       std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), State::kRefused,
       400},
      {"a folded line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", State::kRefused,
       400},
      {"a blank before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n",
       State::kRefused, 400},
      {"a line without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n",
       State::kRefused, 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", State::kRefused, 400},
      {"no target", "GET  HTTP/1.1\r\n\r\n", State::kRefused, 400},
      {"a blank inside the method", "G T / HTTP/1.1\r\n\r\n", State::kRefused,
       400},
      {"request line too long, not ended", "GET /" + std::string(70, 'a'),
       State::kRefused, 414},
      {"request line too long, ended",
       "GET /" + std::string(60, 'a') + " HTTP/1.1\r\n\r\n", State::kRefused,
       414},
      {"head too long, not ended",
       "GET / HTTP/1.1\r\n" + Repeat("X: aaaaaaaa\r\n", 10), State::kRefused,
       431},
      {"head too long, ended",
       "GET / HTTP/1.1\r\n" + Repeat("X: aaaaaaaa\r\n", 9) + "\r\n",
       State::kRefused, 431},
      {"Content-Length body", kPost + "Content-Length: 5\r\n\r\nhelloGET",
       State::kComplete, 0, kPost.size() + 21 + 5},
      {"Content-Length body not all there",
       kPost + "Content-Length: 5\r\n\r\nhell", State::kIncomplete},
      {"Content-Length over the bound", kPost + "Content-Length: 33\r\n\r\n",
       State::kRefused, 413},
      {"Content-Length beyond 64 bits",
       kPost + "Content-Length: 99999999999999999999\r\n\r\n", State::kRefused,
       400},
      {"Content-Length a list", kPost + "Content-Length: 5, 5\r\n\r\n",
       State::kRefused, 400},
      {"Content-Length negative", kPost + "Content-Length: -1\r\n\r\n",
       State::kRefused, 400},
      {"two Content-Lengths that differ",
       kPost + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       State::kRefused, 400},
      {"two Content-Lengths that agree",
       kPost + "Content-Length: 2\r\ncontent-length: 2\r\n\r\nab",
       State::kComplete, 0, kPost.size() + 40 + 2},
      {"both framings",
       kPost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       State::kRefused, 400},
      {"chunked in HTTP/1.0",
       "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", State::kRefused,
       400},
      {"a coding other than chunked",
       kPost + "Transfer-Encoding: gzip, chunked\r\n\r\n", State::kRefused,
       501},
      {"chunked body", kChunked + "5\r\nhello\r\n0\r\n\r\nGET",
       State::kComplete, 0, kChunked.size() + 15},
      {"chunked, upper-case size and an extension",
       kChunked + "A;name=x\r\n0123456789\r\n0\r\n\r\n", State::kComplete, 0,
       kChunked.size() + 27},
      {"chunked with a trailer", kChunked + "1\r\na\r\n0\r\nX: y\r\n\r\n",
       State::kComplete, 0, kChunked.size() + 17},
      {"chunked, last chunk not in", kChunked + "5\r\nhello\r\n",
       State::kIncomplete},
      {"chunked, data cut", kChunked + "5\r\nhel", State::kIncomplete},
      {"chunked, no CRLF after the data", kChunked + "5\r\nhelloX\r\n",
       State::kRefused, 400},
      {"chunked, no size", kChunked + ";x\r\n", State::kRefused, 400},
      {"chunked, size not hex", kChunked + "5g\r\n", State::kRefused, 400},
      {"chunked, size of 16 digits", kChunked + "0000000000000005\r\n",
       State::kRefused, 400},
      {"chunked, one chunk over the bound", kChunked + "21\r\n",
       State::kRefused, 413},
      {"chunked, the framing's own bytes over the bound",
       kChunked + Repeat("1\r\na\r\n", 6), State::kRefused, 413},
      {"chunked, a size line that never ends", kChunked + std::string(40, '0'),
       State::kRefused, 413},
      {"Expect: 100-continue, body not sent",
       kPost + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n",
       State::kIncomplete},
      {"Expect of another kind", kPost + "Expect: 200-ok\r\n\r\n",
       State::kRefused, 417},
  };
  return cases;
}

TEST(RequestFraming, EndsRequestsWhereTheyEndAndRefusesWhatIsBad) {
  for (const Case &c : Cases()) {
    // Scanned in one go, with no earlier frame to go on from.
    const RequestFrame frame = ScanRequest(c.bytes, kSmall);
    EXPECT_EQ(frame.state, c.state) << c.name;
    EXPECT_EQ(frame.status, c.status) << c.name;
    // Rows that are not complete leave the length at 0 without meaning it, so it is not compared
    // for them.
    if (c.state == State::kComplete) {
      EXPECT_EQ(frame.length, c.length) << c.name;
    }
  }
}

// The gate scans again as bytes come, passing the last frame: any cut
// gives what the whole gives.
TEST(RequestFraming, InPiecesAsWhole) {
  for (const Case &c : Cases()) {
    // The expected result is the scanner's own answer to the whole, so this test checks agreement;
    // the table's answers are checked by the test above.
    const RequestFrame whole = ScanRequest(c.bytes, kSmall);
    RequestFrame frame;
    // One byte more each round, so each place where the input could be cut is tried, also between
    // CR and LF or inside a chunk size.
    for (size_t end = 1; end <= c.bytes.size(); ++end) {
      // The piece always starts at the first byte and just grows. Offsets kept in the frame
      // therefore stay valid from one scan to the next.
      frame =
          ScanRequest(std::string_view(c.bytes).substr(0, end), kSmall, frame);
      // A verdict is final. For a GET with the next request behind it, the loop ends at the 27th
      // byte and the rest is not scanned.
      if (frame.state != State::kIncomplete)
        break;
    }
    EXPECT_EQ(frame.state, whole.state) << c.name;
    EXPECT_EQ(frame.status, whole.status) << c.name;
    // Compared for refused and incomplete requests too: there the length must not depend on how
    // the bytes came in either.
    EXPECT_EQ(frame.length, whole.length) << c.name;
  }
}

TEST(RequestFraming, MarksTheExpectLineAndApiTargets) {
  // The capital C differs from the table's row: the value is matched without regard to case.
  const std::string expect = "Expect: 100-Continue\r\n";
  const std::string bytes = kPost + expect + "Content-Length: 2\r\n\r\n";
  const RequestFrame frame = ScanRequest(bytes, kSmall);
  // The head is all there but its 2 body bytes are not, which is when a client waits for the
  // go-ahead. The marks below must be set by then, and the offsets are of use only if this holds.
  ASSERT_EQ(frame.state, State::kIncomplete);
  // The head counts its closing blank line: 35 bytes of kPost, 22 of Expect and 21 for the rest
  // make 78.
  EXPECT_EQ(frame.headBytes, bytes.size());
  EXPECT_TRUE(frame.expectsContinue);
  // The range is half open and takes in the line's own CRLF: from 35 to 57 here. Cutting it out
  // leaves the lines around it whole.
  EXPECT_EQ(bytes.substr(frame.expectAt, frame.expectEnd - frame.expectAt),
            expect);
  EXPECT_TRUE(frame.api);
  EXPECT_FALSE(ScanRequest(kGet, kSmall).api);
  // The line is 79 bytes without an end, over the bound of 64. The target is marked even so, which
  // lets a refusal be told apart as one for the API.
  EXPECT_TRUE(
      ScanRequest("GET /api/" + std::string(70, 'a'), kSmall).api); // a 414
}

} // namespace

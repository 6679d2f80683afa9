#include "web/request_framing.h"

#include <algorithm>
#include <charconv>

namespace {

using State = RequestFrame::State;

// A chunk's size line with its extensions, as no client needs more.
constexpr size_t kMaxChunkLine = 1024;

RequestFrame Refused(RequestFrame frame, int status) {
  frame.state = State::kRefused;
  frame.status = status;
  return frame;
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Whether text is lower, a lower-case word, in any case.
bool SameWord(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(
             text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
             });
}

std::string_view TrimBlanks(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos)
    return {};
  return text.substr(start, text.find_last_not_of(" \t") + 1 - start);
}

// A field value's bytes: no control byte but the tab (a CR alone among
// them would end a line for some readers and not for others).
bool IsFieldValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
  });
}

enum class Line { kPartial, kBad, kWhole };

// The line that starts at from: kWhole with end at the CR of its CRLF; a
// LF without its CR, or a CR followed by another byte, is kBad with end at
// that byte.
Line LineEnd(std::string_view bytes, size_t from, size_t &end) {
  for (size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      end = i;
      return Line::kBad;
    }
    if (bytes[i] == '\r') {
      if (i + 1 == bytes.size())
        return Line::kPartial;
      end = bytes[i + 1] == '\n' ? i : i + 1;
      return bytes[i + 1] == '\n' ? Line::kWhole : Line::kBad;
    }
  }
  return Line::kPartial;
}

// Bounds are judged by the bytes seen so far, so that a request read in
// pieces is refused as the same bytes read at once are: a line that runs
// past a bound is refused for the bound, whatever it holds beyond it. A
// head line passes bound when its first bound bytes hold no whole line.
bool PassesHeadBound(Line line, size_t end, size_t size, size_t bound) {
  switch (line) {
  case Line::kPartial:
    return size >= bound;
  case Line::kBad:
    return end >= bound;
  case Line::kWhole:
    return end + 2 > bound;
  }
  return false;
}

// METHOD SP TARGET SP HTTP/1.x, the target without blanks or controls.
bool IsRequestLine(std::string_view line) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos || !IsToken(line.substr(0, first)))
    return false;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1)
    return false;
  const std::string_view target = line.substr(first + 1, second - first - 1);
  if (std::any_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
      })) {
    return false;
  }
  const std::string_view version = line.substr(second + 1);
  return version == "HTTP/1.1" || version == "HTTP/1.0";
}

bool IsApiTarget(std::string_view line) {
  const size_t space = line.find(' ');
  return space != std::string_view::npos &&
         line.substr(space + 1).starts_with("/api/");
}

// A field line NAME ":" VALUE: name and value, or false.
bool SplitField(std::string_view line, std::string_view &name,
                std::string_view &value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return false;
  name = line.substr(0, colon);
  value = TrimBlanks(line.substr(colon + 1));
  return IsToken(name) && IsFieldValue(value);
}

RequestFrame ScanHead(std::string_view bytes, const FramingLimits &limits) {
  RequestFrame frame;
  frame.api = IsApiTarget(bytes.substr(0, limits.maxLine));
  size_t end = 0;
  Line line = LineEnd(bytes, 0, end);
  if (PassesHeadBound(line, end, bytes.size(), limits.maxLine))
    return Refused(frame, 414);
  if (line == Line::kBad)
    return Refused(frame, 400);
  if (line == Line::kPartial)
    return frame;
  const std::string_view requestLine = bytes.substr(0, end);
  if (!IsRequestLine(requestLine))
    return Refused(frame, 400);
  const bool http10 = requestLine.ends_with("HTTP/1.0");
  bool lengthSeen = false, encodingSeen = false, expectSeen = false;
  for (size_t at = end + 2;; at = end + 2) {
    line = LineEnd(bytes, at, end);
    if (PassesHeadBound(line, end, bytes.size(), limits.maxHead))
      return Refused(frame, 431);
    if (line == Line::kBad)
      return Refused(frame, 400);
    if (line == Line::kPartial)
      return frame;
    if (end == at)
      break;
    std::string_view name, value;
    if (!SplitField(bytes.substr(at, end - at), name, value))
      return Refused(frame, 400); // a folded line starts with a blank
    if (SameWord(name, "content-length")) {
      uint64_t length = 0;
      const auto [stop, error] =
          std::from_chars(value.data(), value.data() + value.size(), length);
      if (value.empty() || error != std::errc() ||
          stop != value.data() + value.size() ||
          (lengthSeen && length != frame.contentLength)) {
        return Refused(frame, 400);
      }
      lengthSeen = true;
      frame.contentLength = length;
    } else if (SameWord(name, "transfer-encoding")) {
      if (encodingSeen)
        return Refused(frame, 400);
      encodingSeen = true;
      if (!SameWord(value, "chunked"))
        return Refused(frame, 501);
    } else if (SameWord(name, "expect")) {
      if (expectSeen)
        return Refused(frame, 400);
      expectSeen = true;
      if (!SameWord(value, "100-continue"))
        return Refused(frame, 417);
      frame.expectsContinue = true;
      frame.expectAt = at;
      frame.expectEnd = end + 2;
    }
  }
  frame.headBytes = end + 2;
  // Both framings at once is how requests are smuggled past a proxy.
  if (encodingSeen && (lengthSeen || http10))
    return Refused(frame, 400);
  frame.chunked = encodingSeen;
  if (!frame.chunked && frame.contentLength > limits.maxBody)
    return Refused(frame, 413);
  frame.bodyAt = frame.headBytes;
  return frame;
}

RequestFrame ScanBody(std::string_view bytes, const FramingLimits &limits,
                      RequestFrame frame) {
  if (!frame.chunked) {
    if (bytes.size() - frame.headBytes >= frame.contentLength) {
      frame.state = State::kComplete;
      frame.length = frame.headBytes + frame.contentLength;
    }
    return frame;
  }
  for (;;) {
    size_t end = 0;
    const Line line = LineEnd(bytes, frame.bodyAt, end);
    // A chunk's size line and the body each have a bound; the one that
    // the bytes pass first refuses them.
    const size_t bodyBound = frame.headBytes + limits.maxBody;
    const size_t bound =
        frame.trailers ? bodyBound
                       : std::min(bodyBound, frame.bodyAt + kMaxChunkLine);
    const size_t seen = line == Line::kPartial ? bytes.size()
                        : line == Line::kBad   ? end
                                               : end + 2;
    if (seen > bound)
      return Refused(frame, bound == bodyBound ? 413 : 400);
    if (line == Line::kBad)
      return Refused(frame, 400);
    if (line == Line::kPartial)
      return frame;
    const std::string_view text =
        bytes.substr(frame.bodyAt, end - frame.bodyAt);
    if (frame.trailers) {
      if (text.empty()) {
        frame.state = State::kComplete;
        frame.length = end + 2;
        return frame;
      }
      std::string_view name, value;
      if (!SplitField(text, name, value))
        return Refused(frame, 400);
      frame.bodyAt = end + 2;
      continue;
    }
    const size_t digits =
        std::min(text.find_first_not_of("0123456789abcdefABCDEF"), text.size());
    uint64_t size = 0;
    const std::string_view extension = text.substr(digits);
    if (digits == 0 || digits > 15 ||
        (!extension.empty() && extension.front() != ';') ||
        !IsFieldValue(extension)) {
      return Refused(frame, 400);
    }
    std::from_chars(text.data(), text.data() + digits, size, 16);
    if (size == 0) {
      frame.trailers = true;
      frame.bodyAt = end + 2;
      continue;
    }
    const uint64_t dataEnd = end + 2 + size + 2;
    if (dataEnd - frame.headBytes > limits.maxBody)
      return Refused(frame, 413);
    if (bytes.size() < dataEnd)
      return frame;
    if (bytes.substr(static_cast<size_t>(dataEnd) - 2, 2) != "\r\n")
      return Refused(frame, 400);
    frame.bodyAt = static_cast<size_t>(dataEnd);
  }
}

} // namespace

RequestFrame ScanRequest(std::string_view bytes, const FramingLimits &limits,
                         const RequestFrame &previous) {
  if (previous.state != State::kIncomplete)
    return previous;
  RequestFrame frame =
      previous.headBytes != 0 ? previous : ScanHead(bytes, limits);
  if (frame.state != State::kIncomplete || frame.headBytes == 0)
    return frame;
  return ScanBody(bytes, limits, frame);
}

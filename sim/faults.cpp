#include "faults.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::size_t kMiB = 1 << 20;

// The bomb's bytes: head, then chunk once for every further MiB, then tail.
// Deflating a MiB of zeros and ending with a full flush leaves the
// compressor as it began, so each further MiB deflates to the same bytes.
struct GzipBomb {
  std::string head, chunk, tail;
  std::uint64_t repeats = 0;

  std::uint64_t size() const {
    return head.size() + repeats * chunk.size() + tail.size();
  }
};

std::string Deflate(z_stream &stream, const std::vector<unsigned char> &in,
                    int flush) {
  std::string out;
  std::vector<unsigned char> buffer(64 * 1024);
  stream.next_in = const_cast<unsigned char *>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  do {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    if (deflate(&stream, flush) == Z_STREAM_ERROR)
      throw std::runtime_error("deflate failed");
    out.append(reinterpret_cast<const char *>(buffer.data()),
               buffer.size() - stream.avail_out);
  } while (stream.avail_out == 0);
  return out;
}

void PutLittleEndian32(std::string &out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>(value >> (8 * i) & 0xff);
}

GzipBomb MakeGzipBomb() {
  const std::vector<unsigned char> zeros(kMiB, 0);
  z_stream stream{};
  // Raw deflate: the gzip header and trailer are written here, since the
  // trailer's CRC covers bytes that are never deflated.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  GzipBomb bomb;
  bomb.head = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
  bomb.head += Deflate(stream, zeros, Z_FULL_FLUSH);
  bomb.chunk = Deflate(stream, zeros, Z_FULL_FLUSH);
  bomb.repeats = kGzipBombExpanded / kMiB - 1;
  bomb.tail = Deflate(stream, {}, Z_FINISH);
  deflateEnd(&stream);
  const uLong zerosCrc = crc32(0, zeros.data(), static_cast<uInt>(kMiB));
  uLong crc = 0;
  for (std::uint64_t i = 0; i < kGzipBombExpanded / kMiB; ++i)
    crc = crc32_combine(crc, zerosCrc, static_cast<z_off_t>(kMiB));
  PutLittleEndian32(bomb.tail, static_cast<std::uint32_t>(crc));
  PutLittleEndian32(bomb.tail, static_cast<std::uint32_t>(kGzipBombExpanded));
  return bomb;
}

const std::string &EndlessChunk() {
  static const std::string chunk = [] {
    const std::string line = "<p>There is always more of this page.</p>\n";
    std::string text;
    text.reserve(kMiB + line.size());
    while (text.size() < kMiB)
      text += line;
    text.resize(kMiB);
    return text;
  }();
  return chunk;
}

} // namespace

void SendGzipBomb(httplib::Response &response) {
  static const GzipBomb bomb = MakeGzipBomb();
  response.set_header("Content-Encoding", "gzip");
  // A content provider of known length goes out as it is: the server adds
  // no coding of its own.
  response.set_content_provider(
      bomb.size(), "text/html",
      [](std::size_t offset, std::size_t, httplib::DataSink &sink) {
        const std::uint64_t middle = bomb.repeats * bomb.chunk.size();
        std::string_view piece;
        if (offset < bomb.head.size()) {
          piece = std::string_view(bomb.head).substr(offset);
        } else if (offset - bomb.head.size() < middle) {
          piece = std::string_view(bomb.chunk)
                      .substr((offset - bomb.head.size()) % bomb.chunk.size());
        } else {
          piece = std::string_view(bomb.tail).substr(offset - bomb.head.size() -
                                                     middle);
        }
        return sink.write(piece.data(), piece.size());
      });
}

void SendEndlessPage(const httplib::Request &request,
                     httplib::Response &response, const Faults &faults) {
  // The server would compress a chunked text page for a client that takes
  // gzip; this page is about its length, and compressing it would only
  // cost the server time. The request object is the server's own.
  const_cast<httplib::Request &>(request).headers.erase("Accept-Encoding");
  response.set_chunked_content_provider(
      "text/html", [faults](std::size_t, httplib::DataSink &sink) {
        if (faults.stopping && *faults.stopping)
          return false;
        const std::string &chunk = EndlessChunk();
        return sink.write(chunk.data(), chunk.size());
      });
}

std::string HugePixelsGif() {
  // Logical screen and image 65535x32767 with a two-colour table, then
  // image data of one clear code and the end code.
  return std::string("GIF89a"
                     "\xff\xff\xff\x7f\x80\x00\x00"
                     "\x00\x00\x00\xff\xff\xff"
                     ","
                     "\x00\x00\x00\x00\xff\xff\xff\x7f\x00"
                     "\x02\x01\x2c\x00"
                     ";",
                     34);
}

std::string Pgm16Captcha() {
  std::string pgm = "P5\n1000 1000\n65535\n";
  for (int i = 0; i < 1000 * 1000; ++i) {
    pgm += static_cast<char>(i % 251);
    pgm += static_cast<char>(i % 13);
  }
  return pgm;
}

std::string FrameBombGif() {
  // Screen 1x1 with a two-colour table; the frame 20000x20000 (0x4e20),
  // then a little image data and the end.
  return std::string("GIF89a"
                     "\x01\x00\x01\x00\x80\x00\x00"
                     "\x00\x00\x00\xff\xff\xff"
                     ","
                     "\x00\x00\x00\x00\x20\x4e\x20\x4e\x00"
                     "\x02\x02\x44\x01\x00"
                     ";",
                     35);
}

void SendHugeCaptcha(httplib::Response &response) {
  static const std::string image = [] {
    // A 1x1 GIF, then zeros: decoders read the picture and stop.
    std::string gif("GIF89a"
                    "\x01\x00\x01\x00\x80\x00\x00"
                    "\x00\x00\x00\xff\xff\xff"
                    ","
                    "\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                    "\x02\x02\x44\x01\x00"
                    ";",
                    35);
    gif.resize(kHugeCaptchaBytes, '\0');
    return gif;
  }();
  response.set_content_provider(
      image.size(), "image/gif",
      [](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
        return sink.write(image.data() + offset,
                          std::min<std::size_t>(length, 64 * 1024));
      });
}

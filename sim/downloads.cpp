// The download hosts: a file's bytes for a session that may have them, with
// byte ranges so that a download can resume.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "byte_range.h"
#include "hostile.h"
#include "http_util.h"
#include "services.h"

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// A slow download: this much every 20 ms.
constexpr std::size_t kSlowChunk = 32 * 1024;
// The most of a range that the sizeless fault answers.
constexpr std::uint64_t kSizelessRange = 1024 * 1024;

void SendText(httplib::Response &response, int status, const char *text) {
  response.status = status;
  response.set_content(text, "text/plain");
}

// What the faults that change a file do to its bytes, and how much later
// the changed version is dated.
constexpr char kChangedBits = 0x5A;
constexpr std::int64_t kChangedLater = 3600;

// A strong validator of a version of the file: its time and size.
std::string Validator(const FileContent &file, std::int64_t modified) {
  char text[64];
  std::snprintf(text, sizeof text, "\"%llx-%llx-%llx\"",
                static_cast<unsigned long long>(modified),
                static_cast<unsigned long long>(file.modifiedNanoseconds()),
                static_cast<unsigned long long>(file.size()));
  return text;
}

// A time as HTTP writes it: "Thu, 01 Jan 2026 00:00:00 GMT".
std::string HttpDate(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// Where cut-often cuts a file's get-th answer: 256 KiB to 3 MiB into its
// body, the same in every run (splitmix64 of the count).
std::uint64_t CutOftenAt(int get) {
  std::uint64_t x = static_cast<std::uint64_t>(get) + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  constexpr std::uint64_t kLeast = 256 << 10;
  constexpr std::uint64_t kMost = 3 << 20;
  return kLeast + x % (kMost - kLeast + 1);
}

// Holds a body to a rate by a clock started at its first piece, so that the
// average comes out right for a short body too, and a piece that was late
// is made up for by the next ones.
class Pace {
public:
  explicit Pace(std::uint64_t bytesPerSecond) : rate_(bytesPerSecond) {}

  // About 10 ms worth, so that the bytes flow evenly at any rate.
  std::size_t Piece() const {
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(rate_ / 100, 1, kChunk));
  }

  // Waits until the piece of n bytes at offset is due.
  void Wait(std::uint64_t offset, std::size_t n) {
    if (offset == 0)
      start_ = std::chrono::steady_clock::now();
    const double seconds = static_cast<double>(offset + n) / rate_;
    std::this_thread::sleep_until(start_ +
                                  std::chrono::duration<double>(seconds));
  }

private:
  std::uint64_t rate_;
  std::chrono::steady_clock::time_point start_;
};

// One of the few places of a file that the two-connections fault allows,
// held while a GET is answered. Given back before the answer's last bytes
// go out, so that a client that has them all may ask again at once, or
// when the answer ends in any other way (the client gone, an empty body).
class Place {
public:
  // A place of key, or null when all `most` of them are taken.
  static std::shared_ptr<Place>
  Take(const std::shared_ptr<RequestCounts> &counts, const std::string &key,
       int most) {
    if (!counts->Take(key, most))
      return nullptr;
    return std::shared_ptr<Place>(new Place(counts, key));
  }
  Place(const Place &) = delete;
  Place &operator=(const Place &) = delete;
  ~Place() { Give(); }

  void Give() {
    if (counts_)
      counts_->Give(key_);
    counts_ = nullptr;
  }

private:
  Place(std::shared_ptr<RequestCounts> counts, std::string key)
      : counts_(std::move(counts)), key_(std::move(key)) {}

  std::shared_ptr<RequestCounts> counts_;
  std::string key_;
};

} // namespace

void ServeDownload(const httplib::Request &request, httplib::Response &response,
                   SimState &state, const HostInfo &host) {
  // httplib would cut the range out of the body once more; this handler
  // answers ranges itself. The request object is the server's own, not const.
  const_cast<httplib::Request &>(request).ranges.clear();

  if (request.method != "POST" && ServeHostileDownload(request, response))
    return;
  std::string_view path = request.path;
  if (request.method == "POST" || !path.starts_with("/get/"))
    return SendText(response, 404, "Not Found\n");
  path.remove_prefix(5);
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos || slash == 0 ||
      slash + 1 == path.size() ||
      path.find('/', slash + 1) != std::string_view::npos)
    return SendText(response, 404, "Not Found\n");
  const std::string id(path.substr(0, slash));
  const std::string_view name = path.substr(slash + 1);

  const Fault fault = state.faults.fault;
  const std::string sid = CookieValue(request, "sid");
  if (!state.sessions.MayDownload(sid, host.service, id))
    return SendText(response, 403, "Forbidden\n");
  const auto file = name == id ? state.files.Open(id) : nullptr;
  if (!file)
    return SendText(response, 404, "Not Found\n");
  const bool head = request.method == "HEAD";
  const bool sizeless = fault == Fault::kSizeless;
  if (head && (fault == Fault::kNoHead || sizeless))
    return SendText(response, 405, "Method Not Allowed\n");
  // The how-manieth GET of this file, for the faults of the first ones.
  const int get = head ? -1 : state.faults.counts->Next("GET " + id);
  if (!head && fault == Fault::kExpiringLinks)
    state.sessions.ForbidDownload(sid, id);
  std::shared_ptr<Place> place;
  if (!head && fault == Fault::kTwoConnections) {
    place = Place::Take(state.faults.counts, "open " + id, 2);
    if (!place)
      return SendText(response, 503, "Too many connections to this file\n");
  }

  const bool changeAlways = fault == Fault::kChangeAlways;
  const bool changes = fault == Fault::kChangeMidway ||
                       fault == Fault::kChangeMidwayDated ||
                       fault == Fault::kChangeMidwayBare || changeAlways;
  const std::shared_ptr<FileVersions> versions = state.faults.versions;
  const int version = changes ? versions->Current(id) : 0;
  // However the first GET's answer ends (cut, sent whole, its client gone,
  // or no body at all), the file is replaced when it does.
  std::shared_ptr<void> changeAtEnd;
  if ((changes && get == 0) || (changeAlways && !head)) {
    changeAtEnd =
        std::shared_ptr<void>(nullptr, [versions, id, version](void *) {
          versions->Change(id, version);
        });
  }

  const std::uint64_t size = file->size();
  const std::int64_t modifiedAt = file->modified() + version * kChangedLater;
  const std::string etag = Validator(*file, modifiedAt);
  const std::string modified = HttpDate(modifiedAt);
  response.set_header("Accept-Ranges", "bytes");
  if (fault != Fault::kChangeMidwayDated && fault != Fault::kChangeMidwayBare)
    response.set_header("ETag", etag);
  if (fault != Fault::kChangeMidwayBare)
    response.set_header("Last-Modified", modified);
  const bool sameName = fault == Fault::kSameName;
  response.set_header("Content-Disposition",
                      "attachment; filename=\"" +
                          (sameName ? std::string("same.bin") : id) + "\"");
  // A Range with an If-Range that names another version gets the whole
  // file, so that no client joins two versions.
  const std::string ifRange = request.get_header_value("If-Range");
  const bool ifRangeIgnored =
      fault == Fault::kChangeMidwayDated || fault == Fault::kChangeMidwayBare;
  const bool sameVersion = ifRangeIgnored || ifRange.empty() ||
                           ifRange == etag || ifRange == modified;
  const bool ignoreRange = fault == Fault::kIgnoreRange ||
                           (fault == Fault::kIgnoreRangeSecond && get == 1) ||
                           fault == Fault::kCutFromStart;
  RangeRequest range;
  if (request.has_header("Range") && sameVersion && !ignoreRange)
    range = ParseRange(request.get_header_value("Range"), size);
  std::uint64_t begin = 0;
  std::uint64_t length = size;
  switch (range.kind) {
  case RangeRequest::kUnsatisfiable:
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    return SendText(response, 416, "Range Not Satisfiable\n");
  case RangeRequest::kPartial:
    begin = range.first;
    if (fault == Fault::kWrongRange)
      begin = begin > 1000 ? begin - 1000 : 0;
    if (sizeless)
      range.last =
          std::min<std::uint64_t>(range.last, begin + kSizelessRange - 1);
    length = range.last - begin + 1;
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(begin) +
                                             "-" + std::to_string(range.last) +
                                             "/" + std::to_string(size));
    break;
  case RangeRequest::kWhole:
    response.status = 200;
    break;
  }

  const char *type = "application/octet-stream";
  if (length == 0)
    return response.set_content("", type);
  // sizeless: the whole file, in chunks that never tell its size.
  const bool sizelessWhole = sizeless && range.kind == RangeRequest::kWhole;
  // Past this offset a faulty download ends the connection or stalls.
  const bool cutFirst = fault == Fault::kIgnoreRange ||
                        fault == Fault::kWrongRange ||
                        fault == Fault::kExpiringLinks;
  const bool cutShort =
      fault == Fault::kTruncateDownloads || fault == Fault::kStallDownloads ||
      (fault == Fault::kFlakyDownloads && get < 3) || (cutFirst && get == 0) ||
      (fault == Fault::kCutSecond && get == 1) || (changes && get == 0) ||
      (changeAlways && !head) || fault == Fault::kCutFromStart || sizelessWhole;
  std::uint64_t cut = cutShort ? length / 2 : length;
  if (fault == Fault::kCutOften)
    cut = std::min(length, CutOftenAt(get));
  // Slow, so that parallel GETs overlap and the fault shows.
  const bool slow = fault == Fault::kSameName ||
                    fault == Fault::kSlowDownloads ||
                    fault == Fault::kTwoConnections;
  const auto pace = state.faults.rateLimit > 0
                        ? std::make_shared<Pace>(state.faults.rateLimit)
                        : nullptr;
  if (sizelessWhole) {
    // The cut leaves out the last chunk, so the client can tell the answer
    // is incomplete.
    response.set_chunked_content_provider(
        type, [file, cut, pace](std::size_t offset, httplib::DataSink &sink) {
          if (offset >= cut)
            return false;
          std::vector<char> buffer(std::min<std::uint64_t>(
              {pace ? pace->Piece() : kChunk, cut - offset}));
          const std::size_t got =
              file->Read(offset, buffer.data(), buffer.size());
          if (pace)
            pace->Wait(offset, got);
          return got > 0 && sink.write(buffer.data(), got);
        });
    return;
  }
  // HEAD sends no body; this one announces more than GET will send.
  const std::uint64_t announced =
      head && fault == Fault::kHeadSize ? length + 1000 : length;
  response.set_content_provider(
      announced, type,
      [file, begin, cut, slow, pace, place, faults = state.faults, id, version,
       changes, changeAtEnd](std::size_t offset, std::size_t left,
                             httplib::DataSink &sink) {
        // An answer of a version that was replaced since ends, as when a
        // server's file is replaced under a reader.
        if (changes && faults.versions->Current(id) != version)
          return false;
        if (offset >= cut) {
          // Replaced before the client learns of the cut, so that its
          // next request meets the changed file.
          if (changeAtEnd)
            faults.versions->Change(id, version);
          if (faults.fault == Fault::kStallDownloads)
            Stall(faults);
          return false;
        }
        if (slow)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<char> buffer(std::min<std::uint64_t>(
            {left, slow ? kSlowChunk : kChunk, pace ? pace->Piece() : kChunk,
             cut - offset}));
        const std::size_t got =
            file->Read(begin + offset, buffer.data(), buffer.size());
        if (version % 2 != 0) {
          for (std::size_t i = 0; i < got; ++i)
            buffer[i] ^= kChangedBits;
        }
        if (pace)
          pace->Wait(offset, got);
        if (place && got == left)
          place->Give();
        // A file that shrank since it was opened ends the connection.
        return got > 0 && sink.write(buffer.data(), got);
      });
}

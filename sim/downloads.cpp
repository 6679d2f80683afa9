// The download hosts: a file's bytes for a session that may have them, with
// byte ranges so that a download can resume.
#include <algorithm>
#include <chrono>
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

void SendText(httplib::Response &response, int status, const char *text) {
  response.status = status;
  response.set_content(text, "text/plain");
}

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

  if (!state.sessions.MayDownload(CookieValue(request, "sid"), host.service,
                                  id))
    return SendText(response, 403, "Forbidden\n");
  const auto file = name == id ? state.files.Open(id) : nullptr;
  if (!file)
    return SendText(response, 404, "Not Found\n");

  const std::uint64_t size = file->size();
  response.set_header("Accept-Ranges", "bytes");
  const Fault fault = state.faults.fault;
  const bool sameName = fault == Fault::kSameName;
  response.set_header("Content-Disposition",
                      "attachment; filename=\"" +
                          (sameName ? std::string("same.bin") : id) + "\"");
  RangeRequest range;
  if (request.has_header("Range"))
    range = ParseRange(request.get_header_value("Range"), size);
  std::uint64_t begin = 0;
  std::uint64_t length = size;
  switch (range.kind) {
  case RangeRequest::kUnsatisfiable:
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    return SendText(response, 416, "Range Not Satisfiable\n");
  case RangeRequest::kPartial:
    begin = range.first;
    length = range.last - range.first + 1;
    response.status = 206;
    response.set_header("Content-Range", "bytes " +
                                             std::to_string(range.first) + "-" +
                                             std::to_string(range.last) + "/" +
                                             std::to_string(size));
    break;
  case RangeRequest::kWhole:
    response.status = 200;
    break;
  }

  const char *type = "application/octet-stream";
  if (length == 0)
    return response.set_content("", type);
  // Past this offset a faulty download ends the connection or stalls.
  const bool cutShort =
      fault == Fault::kTruncateDownloads || fault == Fault::kStallDownloads;
  const std::uint64_t cut = cutShort ? length / 2 : length;
  response.set_content_provider(
      length, type,
      [file, begin, cut, faults = state.faults](
          std::size_t offset, std::size_t left, httplib::DataSink &sink) {
        if (offset >= cut) {
          if (faults.fault == Fault::kStallDownloads)
            Stall(faults);
          return false;
        }
        if (faults.fault == Fault::kSameName)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<char> buffer(std::min<std::uint64_t>(
            {left, faults.fault == Fault::kSameName ? kSlowChunk : kChunk,
             cut - offset}));
        const std::size_t got =
            file->Read(begin + offset, buffer.data(), buffer.size());
        // A file that shrank since it was opened ends the connection.
        return got > 0 && sink.write(buffer.data(), got);
      });
}

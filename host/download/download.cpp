#include "download/download.h"

#include "core/number_text.h"
#include "core/file_names.h"
#include "download/part_control.h"
#include "download/part_download.h"
#include "download/part_file.h"
#include "net/response_headers.h"

namespace fs = std::filesystem;

namespace {

using Outcome = DownloadResult::Outcome;

} // namespace

std::optional<ContentRange> ParseContentRange(const std::string &value) {
  const std::string prefix = "bytes ";
  if (value.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  const size_t slash = value.find('/', prefix.size());
  if (slash == std::string::npos)
    return std::nullopt;
  const std::string span = value.substr(prefix.size(), slash - prefix.size());
  const std::string size = value.substr(slash + 1);
  ContentRange range;
  if (size != "*") {
    const auto total = ParseDecimal(size);
    if (!total)
      return std::nullopt;
    range.total = *total;
  }
  if (span == "*")
    return size == "*" ? std::nullopt : std::optional(range);
  const size_t dash = span.find('-');
  if (dash == std::string::npos)
    return std::nullopt;
  const auto first = ParseDecimal(span.substr(0, dash));
  const auto last = ParseDecimal(span.substr(dash + 1));
  if (!first || !last || *last < *first ||
      (range.total >= 0 && *last >= range.total)) {
    return std::nullopt;
  }
  range.first = *first;
  range.last = *last;
  return range;
}

OfferedFile AskForFile(HttpClient &client, const std::string &url) {
  OfferedFile offer;
  const HttpResponse head = client.Head(url);
  if (head.refused) {
    offer.refusal = head.error;
    return offer;
  }
  const bool answered = head.ok && head.status < 300;
  const std::vector<std::string> offered =
      answered ? LastResponseHeaders(head.headers) : std::vector<std::string>();
  offer.url = answered && !head.effectiveUrl.empty() ? head.effectiveUrl : url;
  offer.name = SafeFileName(OfferedFileName(
      offered, head.effectiveUrl.empty() ? url : head.effectiveUrl));
  offer.size =
      ParseDecimal(HeaderValue(offered, "Content-Length")).value_or(-1);
  return offer;
}

DownloadResult DownloadFile(HttpClient &client, const std::string &url,
                            const fs::path &outDir,
                            const DownloadOptions &options) {
  DownloadResult result;
  const OfferedFile offer = AskForFile(client, url);
  if (!offer.refusal.empty()) {
    result.outcome = Outcome::kRefused;
    result.error = offer.refusal;
    return result;
  }
  PartFile part;
  switch (part.Take(outDir, offer.name, offer.size, options.overwrite)) {
  case PartFile::Claim::kAlreadyThere:
    result.outcome = Outcome::kAlreadyThere;
    result.file = part.file();
    result.size = offer.size;
    return result;
  case PartFile::Claim::kFailed:
    result.outcome = Outcome::kLocalWrite;
    result.error = part.error();
    return result;
  case PartFile::Claim::kTaken:
    break;
  }
  return FillPart(client, url, options, part);
}

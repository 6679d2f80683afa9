/*
 * Names a file with a HEAD request, claims a part for it on disk, and only then fetches its bytes.
 * AskForFile() gives the name and size that PartFile::Take() decides on; DownloadFile() turns a
 * refusal or a failed claim into a result, and passes a claimed part to FillPart().
 */
#include "download/download.h"

#include "core/file_names.h"
#include "core/number_text.h"
#include "download/part_download.h"
#include "download/part_file.h"
#include "net/response_headers.h"

namespace fs = std::filesystem;

namespace {

using Outcome = DownloadResult::Outcome;

} // namespace

OfferedFile AskForFile(HttpClient &client, const std::string &url) {
  OfferedFile offer;
  const HttpResponse head = client.Head(url);
  if (head.refused) {
    offer.refusal = head.error;
    return offer;
  }
  // A HEAD that failed or got an error status ends nothing: its headers are ignored, the size
  // stays -1, and the name comes from an address.
  const bool answered = head.ok && head.status < 300;
  const std::vector<std::string> offered =
      answered ? LastResponseHeaders(head.headers) : std::vector<std::string>();
  offer.url = answered && !head.effectiveUrl.empty() ? head.effectiveUrl : url;
  // Unlike offer.url, this uses the address reached even when the status was an error.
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

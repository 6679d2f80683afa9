#include "download.h"

#include <unistd.h>

#include <vector>

#include "file_names.h"
#include "part_control.h"
#include "part_file.h"
#include "progress.h"
#include "stop_signal.h"
#include "work_dir.h"

namespace fs = std::filesystem;

namespace {

using Outcome = DownloadResult::Outcome;

// A refusal that means the link itself is used up, not the server busy.
bool LinkGone(long status) {
  return status == 401 || status == 403 || status == 404 || status == 410;
}

// One download into a part that is ours.
class Download {
public:
  Download(HttpClient &client, const std::string &url,
           const DownloadOptions &options, PartFile &part)
      : client_(client), url_(url), options_(options), part_(part),
        controlPath_(ControlPath(part.path())),
        bar_(part.path().stem().string(), part.sizeWhenTaken()) {}

  DownloadResult Run();

private:
  // How one GET ended.
  enum class End {
    kComplete,  // every byte is in the part
    kStartOver, // the answer does not continue the part: fetch it all
    kLater,     // cut, stalled, or a status that says "later"
    kExpired,   // the link no longer works
    kFailed,    // no use trying again: error_
    kWriteFailed,
    kRefused,
    kStopped,
  };
  End Transfer();
  End Judge(const HttpResponse &response);
  bool Begin(const HttpResponse &response);
  bool Flush();
  void StartOver();
  DownloadResult Result(Outcome outcome, const std::string &error);

  HttpClient &client_;
  const std::string &url_;
  const DownloadOptions &options_;
  PartFile &part_;
  const fs::path controlPath_;
  ProgressBar bar_;

  std::optional<PartControl> control_;
  int64_t have_ = 0;   // bytes of the part that continue the file
  int64_t total_ = -1; // the file's size, when the server told it

  // The current transfer.
  bool started_ = false;
  bool mismatch_ = false;  // the answer does not continue the part
  long refusedStatus_ = 0; // a status >= 300 whose body was not taken
  std::vector<std::string> refusedHeaders_;
  std::string error_;
  std::string writeError_;
  std::vector<char> pending_;
  int retries_ = 0;
};

void Download::StartOver() {
  have_ = 0;
  total_ = -1;
  control_.reset();
}

// The answer's first bytes: does it continue the part, start it over, or
// fit nothing? Sets the part up for what follows.
bool Download::Begin(const HttpResponse &response) {
  const std::vector<std::string> headers =
      LastResponseHeaders(response.headers);
  if (response.status >= 300) {
    refusedStatus_ = response.status;
    refusedHeaders_ = headers;
    return false;
  }
  PartControl seen;
  seen.etag = HeaderValue(headers, "ETag");
  seen.lastModified = HeaderValue(headers, "Last-Modified");
  int64_t from = 0;
  if (response.status == 206) {
    const auto range = ParseContentRange(HeaderValue(headers, "Content-Range"));
    const bool fits = range && range->first == have_ && have_ > 0 &&
                      (range->total < 0 || !control_ || control_->size < 0 ||
                       range->total == control_->size);
    if (!fits) {
      error_ = "the server's range does not continue the partial file";
      mismatch_ = true;
      return false;
    }
    from = have_;
    seen.size = range->total;
  } else {
    const std::string length = HeaderValue(headers, "Content-Length");
    const std::optional<int64_t> size = ParseDecimal(length);
    if (!length.empty() && !size) {
      error_ = "the server announced a size that is no number: " + length;
      return false;
    }
    seen.size = size.value_or(-1);
  }
  // A continued part keeps what it was started with; a new one records
  // what this answer says, before any of its bytes land.
  if (from == 0 || !control_) {
    if (!WritePartControl(controlPath_, seen)) {
      writeError_ = "cannot write " + controlPath_.string();
      return false;
    }
    control_ = seen;
  }
  total_ = control_->size;
  const int fd = part_.fd();
  if ((from == 0 && ftruncate(fd, 0) != 0) ||
      lseek(fd, from, SEEK_SET) != from) {
    writeError_ = "cannot write " + part_.path().string();
    return false;
  }
  have_ = from;
  bar_.StartOver(from);
  return true;
}

bool Download::Flush() {
  if (!WriteAll(part_.fd(), pending_.data(), pending_.size())) {
    writeError_ = "cannot write " + part_.path().string();
    return false;
  }
  pending_.clear();
  return true;
}

Download::End Download::Transfer() {
  started_ = false;
  mismatch_ = false;
  refusedStatus_ = 0;
  refusedHeaders_.clear();
  error_.clear();
  // libcurl hands the body over 16 KiB at a time; gathered into larger
  // writes, a gigabyte costs a thousand system calls rather than 65536.
  constexpr size_t kWriteSize = 1024 * 1024;
  const BodySink sink = [&](const HttpResponse &soFar, const char *data,
                            size_t size) {
    if (!started_) {
      started_ = true;
      if (!Begin(soFar))
        return false;
      pending_.reserve(kWriteSize);
    }
    pending_.insert(pending_.end(), data, data + size);
    have_ += static_cast<int64_t>(size);
    return pending_.size() < kWriteSize || Flush();
  };
  const ProgressFn progress = [&](int64_t, int64_t) {
    if (started_ && refusedStatus_ == 0 && error_.empty())
      bar_.Update(have_, total_);
  };
  FetchRange range;
  if (have_ > 0) {
    range.from = have_;
    range.ifRange = control_ ? control_->Validator() : "";
  }
  const HttpResponse response = client_.Fetch(
      url_, sink, range, options_.progressBar ? progress : ProgressFn());
  // What arrived is kept, also from a transfer cut short.
  if (!pending_.empty() && writeError_.empty())
    Flush();
  pending_.clear();
  return Judge(response);
}

Download::End Download::Judge(const HttpResponse &response) {
  if (!writeError_.empty())
    return End::kWriteFailed;
  if (response.refused) {
    error_ = response.error;
    return End::kRefused;
  }
  if (StopRequested())
    return End::kStopped;
  if (mismatch_)
    return End::kStartOver;
  if (!error_.empty())
    return End::kFailed;
  // A refusal with no body never reached the sink.
  if (!started_ && response.ok && response.status >= 300) {
    refusedStatus_ = response.status;
    refusedHeaders_ = LastResponseHeaders(response.headers);
  }
  if (refusedStatus_ == 416) {
    // Nothing after the part's end: complete when the file is that long.
    const auto range =
        ParseContentRange(HeaderValue(refusedHeaders_, "Content-Range"));
    if (range && range->first < 0 && range->total == have_ && have_ > 0 &&
        control_) {
      total_ = have_;
      return End::kComplete;
    }
    error_ = "the server refused the range";
    return End::kStartOver;
  }
  if (refusedStatus_ != 0) {
    error_ = "HTTP status " + std::to_string(refusedStatus_);
    if (IsTransientStatus(refusedStatus_))
      return End::kLater;
    if (LinkGone(refusedStatus_) && have_ > 0)
      return End::kExpired;
    return End::kFailed;
  }
  if (!response.ok) {
    error_ = "download interrupted: " + response.error;
    return response.transient ? End::kLater : End::kFailed;
  }
  if (!started_) {
    // An empty body: the whole of an empty file, or nothing after the part.
    if (response.status == 206)
      return have_ == total_ ? End::kComplete : End::kStartOver;
    if (!Begin(response))
      return writeError_.empty() ? End::kFailed : End::kWriteFailed;
  }
  if (total_ >= 0 && have_ != total_) {
    error_ = "the file arrived incomplete (" + std::to_string(have_) + " of " +
             std::to_string(total_) + " bytes)";
    return have_ < total_ ? End::kLater : End::kStartOver;
  }
  return End::kComplete;
}

DownloadResult Download::Result(Outcome outcome, const std::string &error) {
  if (options_.progressBar)
    bar_.Close(have_, total_);
  DownloadResult result;
  result.outcome = outcome;
  result.error = error;
  result.size = have_;
  result.transferRetries = retries_;
  result.file = part_.path();
  if (outcome == Outcome::kRefused) {
    part_.Release();
    result.file.clear();
    return result;
  }
  // A part made by this run and still empty goes; any other is kept.
  part_.Release();
  std::error_code ignored;
  if (!fs::exists(result.file, ignored)) {
    result.file.clear();
  } else if (outcome != Outcome::kStopped && outcome != Outcome::kExpired) {
    result.error += "; the partial file is kept as " + result.file.string();
  }
  return result;
}

DownloadResult Download::Run() {
  have_ = part_.sizeWhenTaken();
  // Without the record of what it was started with, a part continues
  // nothing that can be checked.
  const std::optional<PartControl> recorded = ReadPartControl(controlPath_);
  const int64_t recordedSize = recorded ? recorded->size : -1;
  if (recorded && (recordedSize < 0 || have_ <= recordedSize)) {
    control_ = recorded;
    total_ = recordedSize;
  } else {
    StartOver();
  }
  int startsOver = 0;
  for (;;) {
    const End end = Transfer();
    switch (end) {
    case End::kComplete: {
      if (options_.progressBar)
        bar_.Finish(have_, total_);
      if (!part_.Place())
        return Result(Outcome::kLocalWrite, part_.error());
      DownloadResult result;
      result.outcome = Outcome::kSaved;
      result.file = part_.file();
      result.size = have_;
      result.transferRetries = retries_;
      return result;
    }
    case End::kStartOver:
      // Each start over fetches the whole file, so a server that keeps
      // answering ranges wrongly ends the download rather than loops.
      if (++startsOver > 2)
        return Result(Outcome::kNetwork, error_);
      StartOver();
      continue;
    case End::kLater: {
      if (retries_ >= options_.retry.transferRetries)
        return Result(Outcome::kNetwork, error_);
      ++retries_;
      if (options_.progressBar)
        bar_.Close(have_, total_);
      const std::optional<double> after =
          refusedStatus_ ? RetryAfter(refusedHeaders_) : std::nullopt;
      const double wait = WaitBefore(options_.retry, retries_, after);
      if (options_.say) {
        options_.say(
            error_ + "; " + (have_ > 0 ? "resuming " : "trying again ") +
            RetryNotice(options_.retry, retries_, wait, after.has_value()));
      }
      if (!SleepUnlessStopped(wait))
        return Result(Outcome::kStopped, "stopped");
      continue;
    }
    case End::kExpired:
      return Result(Outcome::kExpired, error_);
    case End::kFailed:
      return Result(Outcome::kNetwork, error_);
    case End::kWriteFailed:
      return Result(Outcome::kLocalWrite, writeError_);
    case End::kRefused:
      return Result(Outcome::kRefused, error_);
    case End::kStopped:
      return Result(Outcome::kStopped, "stopped");
    }
  }
}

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

DownloadResult DownloadFile(HttpClient &client, const std::string &url,
                            const fs::path &outDir,
                            const DownloadOptions &options) {
  DownloadResult result;
  // HEAD only names the file and hints at its size: many servers refuse
  // it or answer it otherwise than GET.
  const HttpResponse head = client.Head(url);
  if (head.refused) {
    result.outcome = Outcome::kRefused;
    result.error = head.error;
    return result;
  }
  const std::vector<std::string> offered =
      head.ok && head.status < 300 ? LastResponseHeaders(head.headers)
                                   : std::vector<std::string>();
  const std::string name = SafeFileName(OfferedFileName(
      offered, head.effectiveUrl.empty() ? url : head.effectiveUrl));
  const int64_t hintSize =
      ParseDecimal(HeaderValue(offered, "Content-Length")).value_or(-1);

  PartFile part;
  switch (part.Take(outDir, name, hintSize, options.overwrite)) {
  case PartFile::Claim::kAlreadyThere:
    result.outcome = Outcome::kAlreadyThere;
    result.file = part.file();
    result.size = hintSize;
    return result;
  case PartFile::Claim::kFailed:
    result.outcome = Outcome::kLocalWrite;
    result.error = part.error();
    return result;
  case PartFile::Claim::kTaken:
    break;
  }
  return Download(client, url, options, part).Run();
}

#include <algorithm>

#include "core/number_text.h"
#include "core/stop_signal.h"
#include "download/content_range.h"
#include "download/part_transfer.h"
#include "net/response_headers.h"

using Outcome = DownloadResult::Outcome;

namespace {

// A file found changed this often in one run is not fetched again.
constexpr int kMostChanges = 3;

// A refusal that means the link itself is used up, not the server busy.
bool LinkGone(long status) {
  return status == 401 || status == 403 || status == 404 || status == 410;
}

// Why an answer is not of the version the part was started with, or empty
// when nothing says so. Where both sides have an ETag it decides (a server
// behind several machines may give one file several dates); else the dates
// do; a size that differs always does.
std::string OtherVersion(const PartControl &part,
                         const std::vector<std::string> &headers,
                         int64_t size) {
  const std::string etag = HeaderValue(headers, "ETag");
  const std::string modified = HeaderValue(headers, "Last-Modified");
  if (part.size >= 0 && size >= 0 && size != part.size)
    return "a new size";
  if (!part.etag.empty() && !etag.empty())
    return etag == part.etag ? "" : "a new ETag";
  if (!part.lastModified.empty() && !modified.empty() &&
      modified != part.lastModified) {
    return "a new Last-Modified date";
  }
  return "";
}

} // namespace

// The answer's first bytes: do they continue the part where this
// connection asked? Sets the part up for what follows.
bool PartTransfer::Accept(PartConnection &c, const HttpResponse &response) {
  const std::vector<std::string> headers =
      LastResponseHeaders(response.headers);
  if (response.status >= 300) {
    c.refusedStatus = response.status;
    c.refusedHeaders = headers;
    return false;
  }
  if (response.status != 206)
    return TakeWhole(c, headers);
  const auto range = ParseContentRange(HeaderValue(headers, "Content-Range"));
  if (!range || range->first != c.askedFrom) {
    c.error = "the server's range does not continue the partial file";
    c.mismatch = true;
    return false;
  }
  // A server that ignores If-Range may still name another version.
  if (control_) {
    const std::string why = OtherVersion(*control_, headers, range->total);
    if (!why.empty()) {
      Changed(why);
      return false;
    }
    // A part begun without a size (a 200 of no length, cut) learns it
    // here: the end of this answer is then no longer the file's.
    if (plan_.total() < 0 && range->total >= 0) {
      plan_.SizeKnown(range->total);
      control_->size = range->total;
    }
  } else {
    PartControl seen;
    seen.etag = HeaderValue(headers, "ETag");
    seen.lastModified = HeaderValue(headers, "Last-Modified");
    seen.size = range->total;
    if (!ResetPart(seen))
      return false;
  }
  const auto now = TransferClock::now();
  const double startup = Seconds(now - c.openedAt);
  startup_ = startup_ > 0 ? 0.7 * startup_ + 0.3 * startup : startup;
  c.answeredAt = now;
  if (c.asked < 0 && plan_.total() >= 0)
    c.asked = plan_.total();
  if (c.end < 0)
    c.end = plan_.total();
  if (plan_.Splittable(maxConnections_)) {
    if (!Preallocate())
      return false;
    // What is left is shared out at once in equal pieces, one a
    // connection: this one keeps the first, the others take the rest.
    c.end = std::min(c.end, c.from + plan_.ShareOut(maxConnections_));
  }
  // The span's owner may have fetched past its start meanwhile, and may
  // even be through.
  PartConnection *owner = c.claimOf;
  if (c.from > 0 && (plan_.done().Contains(c.from) ||
                     (owner && owner->live() && owner->next() >= c.from))) {
    c.claimLost = true;
    return false;
  }
  if (owner) {
    owner->end = std::min(owner->end, c.from);
    c.claimOf = nullptr;
  }
  return true;
}

// A 200: the whole file from its first byte.
bool PartTransfer::TakeWhole(PartConnection &c,
                             const std::vector<std::string> &headers) {
  const std::string length = HeaderValue(headers, "Content-Length");
  const std::optional<int64_t> size = ParseDecimal(length);
  if (!length.empty() && !size) {
    c.error = "the server announced a size that is no number: " + length;
    return false;
  }
  // The whole file where a range of a recorded version was asked: the
  // server's answer to an If-Range that no longer holds, when it names
  // another version.
  const std::string why =
      control_ ? OtherVersion(*control_, headers, size.value_or(-1)) : "";
  const bool others = Live(&c) > 0;
  if (!why.empty() && (others || plan_.done().Covered() > 0)) {
    if (others) {
      Changed(why);
      return false;
    }
    if (!NoteChange(why))
      return false;
  }
  const bool askedRange = c.askedFrom > 0 || c.asked >= 0;
  if (askedRange && others) {
    c.error = "the server answered a range with the whole file";
    c.unwanted = true;
    return false;
  }
  // The same file from its start: what the part held comes again.
  const int64_t held = why.empty() ? plan_.done().Covered() : 0;
  PartControl seen;
  seen.etag = HeaderValue(headers, "ETag");
  seen.lastModified = HeaderValue(headers, "Last-Modified");
  seen.size = size.value_or(-1);
  if (!ResetPart(seen))
    return false;
  c.askedFrom = c.from = c.pos = c.pendingAt = 0;
  c.heldBefore = held;
  c.end = c.asked = plan_.total();
  c.back.clear();
  c.answeredAt = TransferClock::now();
  return true;
}

void PartTransfer::Changed(const std::string &why) {
  if (changed_.empty())
    changed_ = why;
}

// Says that the file changed; false, with the download ended, when it
// keeps changing.
bool PartTransfer::NoteChange(const std::string &why) {
  if (++changes_ >= kMostChanges) {
    mixed_ = true;
    Finish(Outcome::kNetwork,
           "the file keeps changing on the server (" + why + ")");
    return false;
  }
  if (options_.say) {
    options_.say("the file changed on the server (" + why +
                 "); downloading it again as it is now");
  }
  return true;
}

// Every connection ends, and the file is fetched anew, over as many
// connections as at first.
void PartTransfer::StartAgain() {
  const std::string why = std::move(changed_);
  changed_.clear();
  for (auto &c : connections_) {
    c->pending.clear();
    Close(*c);
  }
  if (!NoteChange(why))
    return;
  overlaps_.Clear();
  control_.reset();
  plan_.Forget();
  maxConnections_ = mostConnections_;
  PartConnection &first = *connections_.front();
  first.retries = 0;
  Open(first, 0, -1);
}

TransferEnd PartTransfer::Judge(PartConnection &c,
                                const HttpResponse &response) {
  if (!writeError_.empty())
    return TransferEnd::kWriteFailed;
  if (!changed_.empty())
    return TransferEnd::kChanged;
  if (response.refused) {
    c.error = response.error;
    return TransferEnd::kRefused;
  }
  if (StopRequested())
    return TransferEnd::kStopped;
  if (c.reachedEnd)
    return TransferEnd::kDone;
  if (c.answered && c.end >= 0 && c.pos >= c.end) {
    // Its span is written; of the bytes past it, those that came count.
    Compare(c.end, std::move(c.forward));
    c.forward.clear();
    return changed_.empty() ? TransferEnd::kDone : TransferEnd::kChanged;
  }
  if (c.claimLost)
    return TransferEnd::kFree;
  if (c.unwanted)
    return TransferEnd::kUnwanted;
  if (c.mismatch)
    return TransferEnd::kStartOver;
  if (!c.error.empty())
    return TransferEnd::kFailed;
  // A refusal with no body never reached the sink.
  if (!c.answered && response.ok && response.status >= 300) {
    c.refusedStatus = response.status;
    c.refusedHeaders = LastResponseHeaders(response.headers);
  }
  if (c.refusedStatus == 416) {
    // Nothing after the part's end: complete when the file is that long.
    const auto range =
        ParseContentRange(HeaderValue(c.refusedHeaders, "Content-Range"));
    if (range && range->first < 0 && range->total > 0 && control_ &&
        (plan_.total() < 0 || plan_.total() == range->total) &&
        plan_.done().CoversAll(range->total)) {
      plan_.SizeKnown(range->total);
      return TransferEnd::kDone;
    }
    c.error = "the server refused the range";
    return TransferEnd::kStartOver;
  }
  if (c.refusedStatus != 0) {
    c.error = "HTTP status " + std::to_string(c.refusedStatus);
    if (IsTransientStatus(c.refusedStatus))
      return TransferEnd::kLater;
    if (LinkGone(c.refusedStatus) && !plan_.done().spans().empty())
      return TransferEnd::kExpired;
    return TransferEnd::kFailed;
  }
  if (!response.ok) {
    c.error = "download interrupted: " + response.error;
    return response.transient ? TransferEnd::kLater : TransferEnd::kFailed;
  }
  if (!c.answered) {
    // An empty body: the whole of an empty file, or nothing of a range.
    if (response.status == 206 || !Accept(c, response)) {
      if (!writeError_.empty())
        return TransferEnd::kWriteFailed;
      if (c.unwanted)
        return TransferEnd::kUnwanted;
      if (c.error.empty())
        c.error = "the server sent nothing of the range";
      return c.mismatch ? TransferEnd::kStartOver : TransferEnd::kFailed;
    }
    c.answered = true;
  }
  if (c.end < 0) {
    wholeArrived_ = true;
    return TransferEnd::kDone;
  }
  if (c.pos < c.end) {
    if (c.gained() > 0)
      return TransferEnd::kShort;
    c.error = "the file arrived incomplete (" +
              std::to_string(plan_.done().Covered()) + " of " +
              std::to_string(plan_.total()) + " bytes)";
    return TransferEnd::kLater;
  }
  return TransferEnd::kDone;
}

#include <algorithm>
#include <chrono>

#include "core/stop_signal.h"
#include "download/part_transfer.h"
#include "net/response_headers.h"

using Outcome = DownloadResult::Outcome;

namespace {

// The bytes a try must bring to count as moving the file on.
constexpr int64_t kMovedOn = 64 * 1024;

std::string Going(int connections) {
  return "; going on with " + std::to_string(connections) +
         (connections == 1 ? " connection" : " connections");
}

} // namespace

void PartTransfer::Open(PartConnection &c, int64_t from, int64_t end) {
  c.state = PartConnection::State::kFetching;
  // Where the bytes before the span are written, the request starts a
  // little earlier and its answer is compared with them; and it reads a
  // little past the span's end, to compare with the next span. So the
  // joins of answers are checked even when the server gives no validators.
  const int64_t back =
      from > 0 ? std::min(kOverlapBytes, plan_.done().RunBefore(from)) : 0;
  c.askedFrom = c.pos = from - back;
  c.from = c.pendingAt = from;
  c.heldBefore = 0;
  c.end = end;
  c.asked = end >= 0 && plan_.total() >= 0
                ? std::min(end + kOverlapBytes, plan_.total())
                : plan_.total();
  c.back.clear();
  c.forward.clear();
  c.forwardTaken = false;
  c.answered = c.reachedEnd = c.mismatch = c.unwanted = c.claimLost = false;
  c.paused = false;
  c.refusedStatus = 0;
  c.refusedHeaders.clear();
  c.error.clear();
  c.openedAt = TransferClock::now();
  FetchRange range;
  range.from = c.askedFrom;
  if (c.asked >= 0 && c.asked < plan_.total())
    range.to = c.asked - 1;
  if (control_)
    range.ifRange = control_->Validator();
  // A new part asks for a range, to learn whether the file can be split;
  // so does a part with a record, to go on with the version recorded.
  range.probe = maxConnections_ > 1 || control_.has_value();
  c.fetch = std::make_unique<RangeFetch>(
      client_, url_, range,
      [this, &c](const HttpResponse &soFar, const char *data, size_t size) {
        return Take(c, soFar, data, size);
      });
  if (c.fetch->curlHandle() == nullptr)
    return Ended(c, CURLE_OK);
  curl_multi_add_handle(multi_, c.fetch->curlHandle());
}

void PartTransfer::Close(PartConnection &c) {
  if (c.fetch && c.fetch->curlHandle())
    curl_multi_remove_handle(multi_, c.fetch->curlHandle());
  c.fetch.reset();
  c.state = PartConnection::State::kClosed;
  c.claimOf = nullptr;
  for (auto &other : connections_) {
    if (other->claimOf == &c)
      other->claimOf = nullptr;
  }
}

int PartTransfer::Live(const PartConnection *besides) const {
  int n = 0;
  for (const auto &c : connections_)
    n += c->live() && c.get() != besides;
  return n;
}

int PartTransfer::Fetching() const {
  int n = 0;
  for (const auto &c : connections_)
    n += c->state == PartConnection::State::kFetching && c->answered;
  return n;
}

// What the plan is told of the connections that hold spans, and which
// connection each of them is.
std::vector<SpanInFlight>
PartTransfer::InFlight(std::vector<PartConnection *> &who) const {
  who.clear();
  for (const auto &c : connections_) {
    if (c->live())
      who.push_back(c.get());
  }
  const auto now = TransferClock::now();
  std::vector<SpanInFlight> spans;
  for (const PartConnection *c : who) {
    SpanInFlight s;
    s.from = c->from;
    s.unwritten = c->pendingAt;
    s.next = c->next();
    s.end = c->end;
    s.answered = c->answered;
    s.claimOf = static_cast<int>(std::find(who.begin(), who.end(), c->claimOf) -
                                 who.begin());
    if (s.claimOf == static_cast<int>(who.size()))
      s.claimOf = -1;
    s.rate = c->Rate(now);
    spans.push_back(s);
  }
  return spans;
}

std::optional<ByteSpan> PartTransfer::FreeSpan(PartConnection *&victim) const {
  std::vector<PartConnection *> who;
  const std::optional<NextSpan> next = plan_.Next(InFlight(who), startup_);
  victim = next && next->victim >= 0 ? who[next->victim] : nullptr;
  return next ? std::optional(next->span) : std::nullopt;
}

bool PartTransfer::GiveWork(PartConnection &c) {
  PartConnection *victim = nullptr;
  const std::optional<ByteSpan> span = FreeSpan(victim);
  if (!span) {
    Close(c);
    return false;
  }
  c.claimOf = victim;
  c.retries = 0;
  Open(c, span->first, span->end);
  return true;
}

// More connections while there is work for them and the server takes them.
void PartTransfer::Fill() {
  while (plan_.segmented() && !outcome_ && Live() < maxConnections_) {
    PartConnection *victim = nullptr;
    if (!FreeSpan(victim))
      return;
    auto c = std::make_unique<PartConnection>();
    c->number = static_cast<int>(connections_.size()) + 1;
    connections_.push_back(std::move(c));
    GiveWork(*connections_.back());
  }
}

void PartTransfer::Drop(PartConnection &c, const std::string &why) {
  Close(c);
  maxConnections_ = std::max(1, Live());
  if (options_.say && options_.verbose) {
    options_.say("connection " + std::to_string(c.number) + ": " + why +
                 Going(maxConnections_));
  } else if (fewer_.empty() && !saidFewer_) {
    fewer_ = why;
  }
}

// The line that tells of fewer connections, once, when the server has
// answered every connection still open, so that it counts right.
void PartTransfer::TellFewer(bool atEnd) {
  if (fewer_.empty() || saidFewer_)
    return;
  for (const auto &c : connections_) {
    if (!atEnd && c->state == PartConnection::State::kFetching && !c->answered)
      return;
  }
  if (options_.say) {
    options_.say("the server takes fewer connections (" + fewer_ + ")" +
                 Going(maxConnections_));
  }
  saidFewer_ = true;
}

void PartTransfer::Ended(PartConnection &c, CURLcode code) {
  if (c.fetch && c.fetch->curlHandle())
    curl_multi_remove_handle(multi_, c.fetch->curlHandle());
  if (!c.pending.empty() && writeError_.empty())
    Flush(c);
  c.pending.clear();
  const HttpResponse response = c.fetch->Finish(code);
  c.fetch.reset();
  // A try that moved the file on starts the count of tries afresh, and is
  // followed at once: the connection was cut, the server works. Bytes sent
  // again after a start over do not count, or a server that answers every
  // range from the first byte and cuts at the same place is asked forever.
  const bool progressed = c.gained() >= kMovedOn;
  const TransferEnd end = Judge(c, response);
  const bool others = Live(&c) > 0;
  switch (end) {
  case TransferEnd::kChanged:
    // The loop starts every connection again.
    return Close(c);
  case TransferEnd::kDone:
  case TransferEnd::kFree:
    // A connection with nothing left to fetch closes.
    GiveWork(c);
    return;
  case TransferEnd::kShort:
    Open(c, c.next(), c.end);
    return;
  case TransferEnd::kWriteFailed:
    return Finish(Outcome::kLocalWrite, writeError_);
  case TransferEnd::kRefused:
    return Finish(Outcome::kRefused, c.error);
  case TransferEnd::kStopped:
    return Finish(Outcome::kStopped, "stopped");
  default:
    break;
  }
  const int allowed = options_.retry.transferRetries;
  if (others && (end != TransferEnd::kLater || !c.proven ||
                 (c.retries >= allowed && !progressed))) {
    return Drop(c, c.error);
  }
  if (c.claimOf) {
    // Its claim goes back to the owner.
    c.claimOf = nullptr;
  }
  switch (end) {
  case TransferEnd::kStartOver:
  case TransferEnd::kUnwanted:
    // Each start over fetches the whole file, so a server that keeps
    // answering ranges wrongly ends the download rather than loops.
    if (++startsOver_ > 2)
      return Finish(Outcome::kNetwork, c.error);
    error_ = c.error;
    control_.reset();
    overlaps_.Clear();
    plan_.Forget();
    maxConnections_ = 1;
    return Open(c, 0, -1);
  case TransferEnd::kLater: {
    if (progressed)
      c.retries = 0;
    if (c.retries >= allowed)
      return Finish(Outcome::kNetwork, c.error);
    ++c.retries;
    ++retries_;
    if (options_.progressBar)
      bar_.Close(Arrived(), plan_.total());
    const std::optional<double> after =
        c.refusedStatus ? RetryAfter(c.refusedHeaders) : std::nullopt;
    const double wait =
        progressed && !after ? 0 : WaitBefore(options_.retry, c.retries, after);
    if (options_.say) {
      const std::string who =
          plan_.segmented() ? "connection " + std::to_string(c.number) + ": "
                            : "";
      options_.say(
          who + c.error + "; " +
          (plan_.done().spans().empty() ? "trying again " : "resuming ") +
          RetryNotice(options_.retry, c.retries, wait, after.has_value()));
    }
    c.state = PartConnection::State::kWaiting;
    c.retryAt = TransferClock::now() +
                std::chrono::duration_cast<TransferClock::duration>(
                    std::chrono::duration<double>(wait));
    return;
  }
  case TransferEnd::kExpired:
    return Finish(Outcome::kExpired, c.error);
  default:
    return Finish(Outcome::kNetwork, c.error);
  }
}

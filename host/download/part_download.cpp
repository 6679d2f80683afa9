/*
 * Drives the connections of one download from a single loop over a libcurl multi handle, until the
 * part is whole or an outcome ends it. FillPart() runs a PartTransfer once. Each pass of Run()
 * moves data, handles ended transfers, reopens those whose wait is over, lets Fill() act, saves
 * the record and sleeps. Finish() sets outcome_, which stops the loop; afterwards the part is
 * either put in place or left to Result().
 */
#include "download/part_download.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/stop_signal.h"
#include "download/part_transfer.h"

namespace fs = std::filesystem;
using Outcome = DownloadResult::Outcome;

namespace {

// How often the control file records what is written: what a kill costs
// at most, for a rename a second.
constexpr auto kControlInterval = std::chrono::seconds(1);

} // namespace

// options.segments is clamped: 0 gives one connection, 40 gives kMaxSegments.
PartTransfer::PartTransfer(HttpClient &client, const std::string &url,
                           const DownloadOptions &options, PartFile &part)
    : client_(client), url_(url), options_(options), part_(part),
      controlPath_(ControlPath(part.path())),
      bar_(part.path().stem().string(), part.sizeWhenTaken()),
      mostConnections_(std::clamp(options.segments, 1, kMaxSegments)),
      maxConnections_(mostConnections_), multi_(curl_multi_init()),
      plan_(options.minSegment) {
  // Each connection its own TCP connection, also over HTTP/2: servers
  // limit the speed of each.
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  if (options.limitRate > 0)
    limiter_.emplace(options.limitRate, TransferClock::now());
}

// Connections are closed first, because libcurl wants easy handles out of a multi handle before
// its cleanup.
PartTransfer::~PartTransfer() {
  for (auto &c : connections_)
    Close(*c);
  curl_multi_cleanup(multi_);
}

bool PartTransfer::Complete() const {
  if (wholeArrived_)
    return true;
  // Every byte is recorded, and every byte sent twice agreed.
  return plan_.Whole() && control_ && Live() == 0 && changed_.empty() &&
         overlaps_.empty();
}

// Counts bytes still held in memory too, so progress may run ahead of what plan_ records as done.
int64_t PartTransfer::Arrived() const {
  int64_t bytes = plan_.done().Covered();
  for (const auto &c : connections_)
    bytes += static_cast<int64_t>(c->pending.size());
  return bytes;
}

// The first outcome stands: a later failure, such as one met while winding down, does not hide the
// cause.
void PartTransfer::Finish(Outcome outcome, const std::string &error) {
  if (!outcome_) {
    outcome_ = outcome;
    error_ = error;
  }
}

// Sleeps 100 ms at most, less when a retry is due sooner. Rounding up matters: 0.4 ms left becomes
// 1 ms, not 0, and an overdue retry gives 0.
long PartTransfer::PollMs() const {
  auto wait = std::chrono::milliseconds(100);
  const auto now = TransferClock::now();
  for (const auto &c : connections_) {
    if (c->state == PartConnection::State::kWaiting) {
      wait = std::min(wait,
                      std::chrono::ceil<std::chrono::milliseconds>(std::max(
                          TransferClock::duration::zero(), c->retryAt - now)));
    }
  }
  return static_cast<long>(wait.count());
}

// Decides what becomes of a part that was not completed; an outcome never set counts as a network
// failure. The size reported is what is recorded as done, not what arrived.
DownloadResult PartTransfer::Result() {
  const Outcome outcome = outcome_.value_or(Outcome::kNetwork);
  if (options_.progressBar)
    bar_.Close(Arrived(), plan_.total());
  DownloadResult result;
  result.outcome = outcome;
  result.error = error_;
  result.size = plan_.done().Covered();
  result.transferRetries = retries_;
  result.segments = peak_;
  result.file = part_.path();
  // Nothing is offered for a resume after a refused address, so no file is named.
  if (outcome == Outcome::kRefused) {
    part_.Release();
    result.file.clear();
    return result;
  }
  std::error_code ignored;
  if (unresumable_ || mixed_) {
    // Without its record no later run could trust its bytes, nor with a
    // record of spans of several versions, which a later run that checks
    // only where it resumes would join: the room they take is given back.
    fs::remove(result.file, ignored);
    fs::remove(controlPath_, ignored);
    part_.Release();
    result.file.clear();
    result.error += mixed_ ? "; the partial file holds bytes of more than one "
                             "version and is removed"
                           : "; the partial file could not be recorded for a "
                             "later run and is removed";
    return result;
  }
  // A part made by this run and still empty goes; any other is kept.
  part_.Release();
  if (!fs::exists(result.file, ignored)) {
    // After a stop or an expired link the kept file is still named in result.file, but the error
    // text stays as it is.
    result.file.clear();
  } else if (outcome != Outcome::kStopped && outcome != Outcome::kExpired) {
    result.error += "; the partial file is kept as " + result.file.string();
  }
  return result;
}

DownloadResult PartTransfer::Run() {
  Recall();
  bar_.StartOver(plan_.done().Covered());
  connections_.push_back(std::make_unique<PartConnection>());
  PartConnection &first = *connections_.front();
  first.number = 1;
  const ByteSpan span = plan_.First();
  Open(first, span.first, span.end);

  while (!outcome_) {
    if (StopRequested()) {
      Finish(Outcome::kStopped, "stopped");
      break;
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    // Results are copied out before any is acted on, since a CURLMsg does not outlive the removal
    // of its handle from the multi handle.
    std::vector<std::pair<PartConnection *, CURLcode>> ended;
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      for (auto &c : connections_) {
        if (c->fetch && c->fetch->curlHandle() == message->easy_handle)
          ended.emplace_back(c.get(), message->data.result);
      }
    }
    for (const auto &[c, code] : ended) {
      if (!outcome_)
        Ended(*c, code);
    }
    // Waits until the ended transfers of this pass are handled, so that the restart happens once
    // for all of them.
    if (!outcome_ && !changed_.empty())
      StartAgain();
    if (outcome_)
      break;
    TellFewer(false);
    if (Complete())
      break;
    const auto now = TransferClock::now();
    for (auto &c : connections_) {
      if (c->state == PartConnection::State::kWaiting && c->retryAt <= now)
        Open(*c, c->next(), c->end);
    }
    if (limiter_)
      ResumeInTurn(now);
    Fill();
    // Judged only after due retries and Fill() had their turn. An error already noted is preferred
    // to the general one.
    if (Live() == 0 && !outcome_ && changed_.empty() && !Complete()) {
      Finish(Outcome::kNetwork,
             error_.empty() ? "no connection is left" : error_);
    }
    if (options_.progressBar)
      bar_.Update(Arrived(), plan_.total(), plan_.segmented() ? Fetching() : 0);
    if (options_.progress)
      options_.progress(part_.path().stem().string(), Arrived(), plan_.total());
    if (now - controlSaved_ >= kControlInterval) {
      // What arrived is written first, so the record is no older than it.
      for (auto &c : connections_) {
        if (!c->pending.empty() && !Flush(*c))
          Finish(Outcome::kLocalWrite, writeError_);
      }
      controlSaved_ = now;
      // Unchanged spans are not written again, which spares a rename a second while nothing
      // arrives.
      if (savedDone_ != plan_.done() && !SaveControl())
        Finish(Outcome::kLocalWrite, "cannot write " + controlPath_.string());
    }
    long pollMs = PollMs();
    if (limiter_) {
      pollMs =
          std::min<long>(pollMs, std::chrono::ceil<std::chrono::milliseconds>(
                                     limiter_->WaitAt(TransferClock::now()))
                                     .count());
    }
    // At least 1 ms, so that a wait of 0 does not turn the loop into a busy one.
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max(1L, pollMs)),
                    nullptr);
  }

  for (auto &c : connections_) {
    // Bytes in memory are still worth writing for a resume, unless a write has already failed.
    if (!c->pending.empty() && writeError_.empty())
      Flush(*c);
    c->pending.clear();
    Close(*c);
  }
  TellFewer(true);
  // With no outcome set, the loop can only have ended through Complete().
  if (!outcome_) {
    // Every byte is there.
    const int64_t size =
        plan_.total() >= 0 ? plan_.total() : plan_.done().Covered();
    if (options_.progressBar)
      bar_.Finish(size, size);
    if (options_.progress)
      options_.progress(part_.path().stem().string(), size, size);
    // Sets the file's length to exactly size before it gets its final name.
    if (ftruncate(part_.fd(), size) != 0) {
      Finish(Outcome::kLocalWrite, "cannot write " + part_.path().string());
      return Result();
    }
    if (!part_.Place()) {
      Finish(Outcome::kLocalWrite, part_.error());
      return Result();
    }
    DownloadResult result;
    result.outcome = Outcome::kSaved;
    result.file = part_.file();
    result.size = size;
    result.transferRetries = retries_;
    result.segments = std::max(peak_, 1);
    return result;
  }
  // A refused part and a mixed one need no record. If recording fails, Result() removes the part
  // instead of keeping it.
  if (*outcome_ != Outcome::kRefused && !mixed_ && !RecordForResume())
    unresumable_ = true;
  return Result();
}

DownloadResult FillPart(HttpClient &client, const std::string &url,
                        const DownloadOptions &options, PartFile &part) {
  return PartTransfer(client, url, options, part).Run();
}

#include "download/part_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/number_text.h"
#include "core/stop_signal.h"
#include "download/overlap_checks.h"
#include "download/part_control.h"
#include "download/part_file.h"
#include "download/progress.h"
#include "download/rate_limiter.h"
#include "download/span_plan.h"
#include "net/response_headers.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using Outcome = DownloadResult::Outcome;

// A refusal that means the link itself is used up, not the server busy.
bool LinkGone(long status) {
  return status == 401 || status == 403 || status == 404 || status == 410;
}

std::string Going(int connections) {
  return "; going on with " + std::to_string(connections) +
         (connections == 1 ? " connection" : " connections");
}

// libcurl hands the body over up to 512 KiB at a time; gathered into
// larger writes, a gigabyte costs a thousand system calls.
constexpr size_t kWriteSize = 1024 * 1024;
// How often the control file records what is written: what a kill costs
// at most, for a rename a second.
constexpr auto kControlInterval = std::chrono::seconds(1);
// The bytes a try must bring to count as moving the file on.
constexpr int64_t kMovedOn = 64 * 1024;
// A file found changed this often in one run is not fetched again.
constexpr int kMostChanges = 3;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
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

// One connection of a download: the span it fetches and what has arrived.
struct Connection {
  enum class State { kFetching, kWaiting, kClosed };
  State state = State::kClosed;
  int number = 0; // 1, 2, ... in messages
  std::unique_ptr<RangeFetch> fetch;
  int64_t askedFrom = 0; // where the current request starts
  int64_t from = 0;      // where its span starts: askedFrom, or a little
                         // after when it reaches back to compare
  int64_t pos = 0;       // the next byte to arrive
  int64_t end = -1;      // one past its last byte; -1: the file's end, unknown
  int64_t asked = -1;    // the end the current request asked for; -1: open
  std::string back;      // bytes before from, to compare with what is written
  std::string forward;   // bytes after end, to compare with the next span
  bool forwardTaken = false;
  std::vector<char> pending; // arrived, not yet written, from pendingAt on
  int64_t pendingAt = 0;
  // A span taken from another connection, not yet confirmed by the
  // server's answer: that connection still owns it.
  Connection *claimOf = nullptr;
  bool proven = false; // has received bytes in this run
  bool paused = false;
  int retries = 0;
  Clock::time_point retryAt;
  Clock::time_point openedAt;
  Clock::time_point answeredAt;

  // The current transfer.
  bool answered = false;   // its answer was judged to fit
  bool reachedEnd = false; // stopped at the end of its span
  bool mismatch = false;   // its answer does not continue the part
  bool unwanted = false;   // a further connection the server serves wrongly
  bool claimLost = false;  // the owner got past the claimed span first
  long refusedStatus = 0;  // a status >= 300 whose body was not taken
  std::vector<std::string> refusedHeaders;
  std::string error;

  bool live() const { return state != State::kClosed; }
  // The next byte of its span to arrive.
  int64_t next() const { return std::max(pos, from); }
  // Bytes a second since its answer began; 0 when too soon to tell.
  double Rate(Clock::time_point now) const {
    const double seconds = Seconds(now - answeredAt);
    return answered && seconds >= 0.1
               ? static_cast<double>(pos - askedFrom) / seconds
               : 0;
  }
};

// How one transfer of a connection ended.
enum class End {
  kDone,      // its span is written
  kShort,     // the server sent less than asked, without fault: ask again
  kFree,      // nothing more to do here, no fault
  kStartOver, // the answer does not continue the part: fetch it all
  kChanged,   // the file changed on the server: all starts again
  kUnwanted,  // a further connection served otherwise than asked
  kLater,     // cut, stalled, or a status that says "later"
  kExpired,   // the link no longer works
  kFailed,    // no use trying again: error
  kWriteFailed,
  kRefused,
  kStopped,
};

class Download {
public:
  Download(HttpClient &client, const std::string &url,
           const DownloadOptions &options, PartFile &part)
      : client_(client), url_(url), options_(options), part_(part),
        controlPath_(ControlPath(part.path())),
        bar_(part.path().stem().string(), part.sizeWhenTaken()),
        mostConnections_(std::clamp(options.segments, 1, kMaxSegments)),
        maxConnections_(mostConnections_), multi_(curl_multi_init()) {
    // Each connection its own TCP connection, also over HTTP/2: servers
    // limit the speed of each.
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    if (options.limitRate > 0)
      limiter_.emplace(options.limitRate, Clock::now());
  }
  ~Download() {
    for (auto &c : connections_)
      Close(*c);
    curl_multi_cleanup(multi_);
  }

  DownloadResult Run();

private:
  void Recall();
  void Open(Connection &c, int64_t from, int64_t end);
  BodyTake Take(Connection &c, const HttpResponse &soFar, const char *data,
                size_t size);
  bool Accept(Connection &c, const HttpResponse &response);
  bool TakeWhole(Connection &c, const std::vector<std::string> &headers);
  bool ResetPart(const PartControl &seen);
  bool Preallocate();
  bool Flush(Connection &c);
  void Compare(int64_t at, std::string bytes);
  bool CheckOverlaps();
  void Changed(const std::string &why);
  bool NoteChange(const std::string &why);
  void StartAgain();
  bool RecordForResume();
  int64_t ForwardWanted(const Connection &c) const;
  End Judge(Connection &c, const HttpResponse &response);
  void Ended(Connection &c, CURLcode code);
  void Drop(Connection &c, const std::string &why);
  void TellFewer(bool atEnd);
  void Close(Connection &c);
  bool GiveWork(Connection &c);
  std::optional<ByteSpan> FreeSpan(Connection *&victim) const;
  int64_t Unclaimed(const Connection &c) const;
  void Fill();
  int Live(const Connection *besides = nullptr) const;
  int Fetching() const;
  bool Complete() const;
  bool SaveControl();
  int64_t Arrived() const;
  long PollMs() const;
  void Finish(Outcome outcome, const std::string &error);
  DownloadResult Result();

  HttpClient &client_;
  const std::string &url_;
  const DownloadOptions &options_;
  PartFile &part_;
  const fs::path controlPath_;
  ProgressBar bar_;
  const int mostConnections_;
  int maxConnections_;
  CURLM *multi_;
  std::optional<RateLimiter> limiter_;

  std::optional<PartControl> control_; // what the part was started with
  ByteRanges done_;                    // the part's bytes that are written
  int64_t total_ = -1;                 // the file's size, when known
  bool segmented_ = false; // ranges work: spans may go to more connections
  int64_t pieceSize_ = 0;  // of the pieces the file was shared out in
  double startup_ = 0;     // seconds from a request to its answer
  OverlapChecks overlaps_; // bytes sent twice, not yet compared
  std::string changed_;    // why the file is found changed, until handled
  int changes_ = 0;
  bool unresumable_ = false;  // the part's record could not be written
  bool wholeArrived_ = false; // a file of unknown size arrived to its end
  std::vector<std::unique_ptr<Connection>> connections_;
  Clock::time_point controlSaved_;
  ByteRanges savedDone_;
  int startsOver_ = 0;
  int retries_ = 0;
  int peak_ = 0;
  bool saidFewer_ = false;
  std::string fewer_; // why a further connection was given up
  std::string writeError_;
  std::optional<Outcome> outcome_;
  std::string error_;
};

// What an earlier run left: the part's written spans, as its control file
// says, and only while the part is long enough to hold them.
void Download::Recall() {
  const int64_t length = part_.sizeWhenTaken();
  std::optional<PartControl> recorded = ReadPartControl(controlPath_);
  if (!recorded)
    return;
  if (recorded->appendOnly) {
    // That format took the part's length for what was written. A part as
    // long as the file may just as well be one allocated at full size and
    // filled in places: the record does not agree with it, so it starts
    // over.
    if (recorded->size >= 0 && length >= recorded->size)
      return;
    recorded->done.Add(0, length);
  }
  recorded->done.ClipTo(length);
  control_ = recorded;
  done_ = recorded->done;
  savedDone_ = done_;
  total_ = recorded->size;
}

void Download::Open(Connection &c, int64_t from, int64_t end) {
  c.state = Connection::State::kFetching;
  // Where the bytes before the span are written, the request starts a
  // little earlier and its answer is compared with them; and it reads a
  // little past the span's end, to compare with the next span. So the
  // joins of answers are checked even when the server gives no validators.
  const int64_t back =
      from > 0 ? std::min(kOverlapBytes, done_.RunBefore(from)) : 0;
  c.askedFrom = c.pos = from - back;
  c.from = c.pendingAt = from;
  c.end = end;
  c.asked =
      end >= 0 && total_ >= 0 ? std::min(end + kOverlapBytes, total_) : total_;
  c.back.clear();
  c.forward.clear();
  c.forwardTaken = false;
  c.answered = c.reachedEnd = c.mismatch = c.unwanted = c.claimLost = false;
  c.paused = false;
  c.refusedStatus = 0;
  c.refusedHeaders.clear();
  c.error.clear();
  c.openedAt = Clock::now();
  FetchRange range;
  range.from = c.askedFrom;
  if (c.asked >= 0 && c.asked < total_)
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

void Download::Close(Connection &c) {
  if (c.fetch && c.fetch->curlHandle())
    curl_multi_remove_handle(multi_, c.fetch->curlHandle());
  c.fetch.reset();
  c.state = Connection::State::kClosed;
  c.claimOf = nullptr;
  for (auto &other : connections_) {
    if (other->claimOf == &c)
      other->claimOf = nullptr;
  }
}

BodyTake Download::Take(Connection &c, const HttpResponse &soFar,
                        const char *data, size_t size) {
  if (!c.answered) {
    if (!Accept(c, soFar))
      return BodyTake::kAbort;
    c.answered = true;
    peak_ = std::max(peak_, Fetching());
  }
  if (!changed_.empty())
    return BodyTake::kAbort;
  const auto now = Clock::now();
  if (limiter_ && limiter_->WaitAt(now) > Clock::duration::zero()) {
    c.paused = true;
    return BodyTake::kPause;
  }
  if (limiter_)
    limiter_->Take(static_cast<int64_t>(size), now);
  // The bytes it reached back for are compared, not written.
  if (c.pos < c.from) {
    const size_t n = static_cast<size_t>(
        std::min<int64_t>(c.from - c.pos, static_cast<int64_t>(size)));
    c.back.append(data, n);
    c.pos += static_cast<int64_t>(n);
    data += n;
    size -= n;
    if (c.pos == c.from) {
      Compare(c.askedFrom, std::move(c.back));
      c.back.clear();
    }
    if (!changed_.empty() || !writeError_.empty())
      return BodyTake::kAbort;
  }
  int64_t take = static_cast<int64_t>(size);
  if (c.end >= 0)
    take = std::clamp<int64_t>(c.end - c.pos, 0, take);
  if (c.pending.empty()) {
    c.pendingAt = c.pos;
    c.pending.reserve(kWriteSize);
  }
  c.pending.insert(c.pending.end(), data, data + take);
  c.pos += take;
  c.proven = c.proven || take > 0;
  if (c.pending.size() >= kWriteSize && !Flush(c))
    return BodyTake::kAbort;
  if (c.end < 0 || c.pos < c.end)
    return BodyTake::kAll;
  // Past its span: a few of the next span's bytes are kept to compare,
  // then the transfer ends, whether its span was shared out meanwhile or
  // the server sends more than was asked.
  const size_t rest = size - static_cast<size_t>(take);
  const size_t wanted = static_cast<size_t>(ForwardWanted(c));
  size_t kept = 0;
  if (!c.forwardTaken) {
    kept = std::min(rest, wanted - c.forward.size());
    c.forward.append(data + take, kept);
    if (c.forward.size() < wanted)
      return BodyTake::kAll;
    c.forwardTaken = true;
    Compare(c.end, std::move(c.forward));
    c.forward.clear();
    if (!changed_.empty())
      return BodyTake::kAbort;
  }
  if (rest > kept || c.asked < 0 ||
      c.end + static_cast<int64_t>(wanted) < c.asked) {
    c.reachedEnd = true;
    return BodyTake::kAbort;
  }
  return BodyTake::kAll;
}

// How many bytes past its span's end the current request of c brings.
int64_t Download::ForwardWanted(const Connection &c) const {
  if (c.end < 0 || c.asked <= c.end)
    return 0;
  return std::min(kOverlapBytes, c.asked - c.end);
}

// The answer's first bytes: do they continue the part where this
// connection asked? Sets the part up for what follows.
bool Download::Accept(Connection &c, const HttpResponse &response) {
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
  } else {
    PartControl seen;
    seen.etag = HeaderValue(headers, "ETag");
    seen.lastModified = HeaderValue(headers, "Last-Modified");
    seen.size = range->total;
    if (!ResetPart(seen))
      return false;
  }
  const auto now = Clock::now();
  const double startup = Seconds(now - c.openedAt);
  startup_ = startup_ > 0 ? 0.7 * startup_ + 0.3 * startup : startup;
  c.answeredAt = now;
  if (c.asked < 0 && total_ >= 0)
    c.asked = total_;
  if (c.end < 0)
    c.end = total_;
  if (!segmented_ && maxConnections_ > 1 && total_ >= 0 &&
      total_ >= 2 * options_.minSegment) {
    if (!Preallocate())
      return false;
    segmented_ = true;
    // What is left is shared out at once in equal pieces, one a
    // connection: this one keeps the first, the others take the rest.
    pieceSize_ = PieceSize(total_ - done_.Covered(), options_.minSegment,
                           maxConnections_);
    c.end = std::min(c.end, c.from + pieceSize_);
  }
  // The span's owner may have fetched past its start meanwhile, and may
  // even be through.
  Connection *owner = c.claimOf;
  if (c.from > 0 && (done_.Contains(c.from) ||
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
bool Download::TakeWhole(Connection &c,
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
  if (!why.empty() && (others || done_.Covered() > 0)) {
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
  PartControl seen;
  seen.etag = HeaderValue(headers, "ETag");
  seen.lastModified = HeaderValue(headers, "Last-Modified");
  seen.size = size.value_or(-1);
  if (!ResetPart(seen))
    return false;
  c.askedFrom = c.from = c.pos = c.pendingAt = 0;
  c.end = c.asked = total_;
  c.back.clear();
  c.answeredAt = Clock::now();
  return true;
}

// The part starts over as the file seen: nothing of it written yet.
bool Download::ResetPart(const PartControl &seen) {
  done_.Clear();
  overlaps_.Clear();
  control_ = seen;
  total_ = seen.size;
  segmented_ = false;
  if (ftruncate(part_.fd(), 0) != 0 || !SaveControl()) {
    writeError_ = "cannot write " + part_.path().string();
    return false;
  }
  bar_.StartOver(0);
  return true;
}

// The part at the file's full size, so that every connection writes in
// place; where the file system cannot reserve the room, a sparse file.
bool Download::Preallocate() {
  const int fd = part_.fd();
  if (fallocate(fd, 0, 0, total_) == 0)
    return true;
  if (errno == ENOSPC) {
    writeError_ = "no room for " + part_.path().string() + " (" +
                  std::to_string(total_) + " bytes)";
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) == 0 &&
      (info.st_size >= total_ || ftruncate(fd, total_) == 0)) {
    return true;
  }
  writeError_ = "cannot write " + part_.path().string();
  return false;
}

bool Download::Flush(Connection &c) {
  size_t written = 0;
  while (written < c.pending.size()) {
    const ssize_t n = pwrite(part_.fd(), c.pending.data() + written,
                             c.pending.size() - written, c.pendingAt + written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      writeError_ = "cannot write " + part_.path().string() + ": " +
                    std::strerror(n < 0 ? errno : ENOSPC);
      // What did get written is the file's, and is recorded as such.
      done_.Add(c.pendingAt, c.pendingAt + static_cast<int64_t>(written));
      c.pendingAt += static_cast<int64_t>(written);
      c.pending.clear();
      return false;
    }
    written += static_cast<size_t>(n);
  }
  done_.Add(c.pendingAt, c.pendingAt + static_cast<int64_t>(written));
  c.pendingAt += static_cast<int64_t>(written);
  c.pending.clear();
  return CheckOverlaps();
}

// Bytes an answer sent for [at, at + bytes.size()) that another answer
// writes: compared once both are there.
void Download::Compare(int64_t at, std::string bytes) {
  overlaps_.Add(at, std::move(bytes));
  CheckOverlaps();
}

// False when a comparison found the file changed or the part unreadable.
bool Download::CheckOverlaps() {
  const int fd = part_.fd();
  const auto verdict =
      overlaps_.Resolve(done_, [fd](int64_t at, char *out, size_t n) {
        size_t got = 0;
        while (got < n) {
          const ssize_t r = pread(fd, out + got, n - got, at + got);
          if (r < 0 && errno == EINTR)
            continue;
          if (r <= 0)
            return false;
          got += static_cast<size_t>(r);
        }
        return true;
      });
  if (verdict == OverlapChecks::Verdict::kDiffers) {
    Changed("bytes it sent twice differ");
    return false;
  }
  if (verdict == OverlapChecks::Verdict::kUnreadable) {
    writeError_ = "cannot read back " + part_.path().string();
    return false;
  }
  return true;
}

void Download::Changed(const std::string &why) {
  if (changed_.empty())
    changed_ = why;
}

// Says that the file changed; false, with the download ended, when it
// keeps changing.
bool Download::NoteChange(const std::string &why) {
  if (++changes_ >= kMostChanges) {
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
void Download::StartAgain() {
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
  done_.Clear();
  total_ = -1;
  segmented_ = false;
  pieceSize_ = 0;
  maxConnections_ = mostConnections_;
  Connection &first = *connections_.front();
  first.retries = 0;
  Open(first, 0, -1);
}

End Download::Judge(Connection &c, const HttpResponse &response) {
  if (!writeError_.empty())
    return End::kWriteFailed;
  if (!changed_.empty())
    return End::kChanged;
  if (response.refused) {
    c.error = response.error;
    return End::kRefused;
  }
  if (StopRequested())
    return End::kStopped;
  if (c.reachedEnd)
    return End::kDone;
  if (c.answered && c.end >= 0 && c.pos >= c.end) {
    // Its span is written; of the bytes past it, those that came count.
    Compare(c.end, std::move(c.forward));
    c.forward.clear();
    return changed_.empty() ? End::kDone : End::kChanged;
  }
  if (c.claimLost)
    return End::kFree;
  if (c.unwanted)
    return End::kUnwanted;
  if (c.mismatch)
    return End::kStartOver;
  if (!c.error.empty())
    return End::kFailed;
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
        (total_ < 0 || total_ == range->total) &&
        done_.CoversAll(range->total)) {
      total_ = range->total;
      return End::kDone;
    }
    c.error = "the server refused the range";
    return End::kStartOver;
  }
  if (c.refusedStatus != 0) {
    c.error = "HTTP status " + std::to_string(c.refusedStatus);
    if (IsTransientStatus(c.refusedStatus))
      return End::kLater;
    if (LinkGone(c.refusedStatus) && !done_.spans().empty())
      return End::kExpired;
    return End::kFailed;
  }
  if (!response.ok) {
    c.error = "download interrupted: " + response.error;
    return response.transient ? End::kLater : End::kFailed;
  }
  if (!c.answered) {
    // An empty body: the whole of an empty file, or nothing of a range.
    if (response.status == 206 || !Accept(c, response)) {
      if (!writeError_.empty())
        return End::kWriteFailed;
      if (c.unwanted)
        return End::kUnwanted;
      if (c.error.empty())
        c.error = "the server sent nothing of the range";
      return c.mismatch ? End::kStartOver : End::kFailed;
    }
    c.answered = true;
  }
  if (c.end < 0) {
    wholeArrived_ = true;
    return End::kDone;
  }
  if (c.pos < c.end) {
    if (c.pos > c.from)
      return End::kShort;
    c.error = "the file arrived incomplete (" +
              std::to_string(done_.Covered()) + " of " +
              std::to_string(total_) + " bytes)";
    return End::kLater;
  }
  return End::kDone;
}

int Download::Live(const Connection *besides) const {
  int n = 0;
  for (const auto &c : connections_)
    n += c->live() && c.get() != besides;
  return n;
}

int Download::Fetching() const {
  int n = 0;
  for (const auto &c : connections_)
    n += c->state == Connection::State::kFetching && c->answered;
  return n;
}

// Bytes of c's span that no later connection has claimed yet.
int64_t Download::Unclaimed(const Connection &c) const {
  int64_t end = c.end;
  for (const auto &other : connections_) {
    if (other->live() && other->claimOf == &c)
      end = std::min(end, other->from);
  }
  return end - c.next();
}

// Work for a connection that has none: the largest span that no one
// fetches, else the second half of the largest span in progress (victim
// says whose), when that half is not below the smallest segment.
std::optional<ByteSpan> Download::FreeSpan(Connection *&victim) const {
  victim = nullptr;
  if (total_ < 0)
    return std::nullopt;
  ByteRanges owned = done_;
  for (const auto &c : connections_) {
    if (c->live())
      owned.Add(c->pendingAt, c->end);
  }
  std::optional<ByteSpan> largest;
  for (const ByteSpan &gap : owned.Missing(total_)) {
    if (!largest || gap.size() > largest->size())
      largest = gap;
  }
  if (largest && pieceSize_ > 0 && largest->size() > pieceSize_)
    largest->end = largest->first + pieceSize_;
  if (largest || !segmented_)
    return largest;
  int64_t most = 0;
  for (const auto &c : connections_) {
    if (!c->live() || c->claimOf || !c->answered || c->end < 0)
      continue;
    const int64_t left = Unclaimed(*c);
    if (left > most) {
      most = left;
      victim = c.get();
    }
  }
  if (victim == nullptr ||
      !WorthSplitting(most, options_.minSegment, victim->Rate(Clock::now()),
                      startup_)) {
    victim = nullptr;
    return std::nullopt;
  }
  const int64_t mid = victim->next() + most / 2;
  return ByteSpan{mid, victim->next() + most};
}

bool Download::GiveWork(Connection &c) {
  Connection *victim = nullptr;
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
void Download::Fill() {
  while (segmented_ && !outcome_ && Live() < maxConnections_) {
    Connection *victim = nullptr;
    if (!FreeSpan(victim))
      return;
    auto c = std::make_unique<Connection>();
    c->number = static_cast<int>(connections_.size()) + 1;
    connections_.push_back(std::move(c));
    GiveWork(*connections_.back());
  }
}

void Download::Drop(Connection &c, const std::string &why) {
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
void Download::TellFewer(bool atEnd) {
  if (fewer_.empty() || saidFewer_)
    return;
  for (const auto &c : connections_) {
    if (!atEnd && c->state == Connection::State::kFetching && !c->answered)
      return;
  }
  if (options_.say) {
    options_.say("the server takes fewer connections (" + fewer_ + ")" +
                 Going(maxConnections_));
  }
  saidFewer_ = true;
}

void Download::Ended(Connection &c, CURLcode code) {
  if (c.fetch && c.fetch->curlHandle())
    curl_multi_remove_handle(multi_, c.fetch->curlHandle());
  if (!c.pending.empty() && writeError_.empty())
    Flush(c);
  c.pending.clear();
  const HttpResponse response = c.fetch->Finish(code);
  c.fetch.reset();
  // A try that moved the file on starts the count of tries afresh, and is
  // followed at once: the connection was cut, the server works.
  const bool progressed = c.pos - c.from >= kMovedOn;
  const End end = Judge(c, response);
  const bool others = Live(&c) > 0;
  switch (end) {
  case End::kChanged:
    // The loop starts every connection again.
    return Close(c);
  case End::kDone:
  case End::kFree:
    // A connection with nothing left to fetch closes.
    GiveWork(c);
    return;
  case End::kShort:
    Open(c, c.next(), c.end);
    return;
  case End::kWriteFailed:
    return Finish(Outcome::kLocalWrite, writeError_);
  case End::kRefused:
    return Finish(Outcome::kRefused, c.error);
  case End::kStopped:
    return Finish(Outcome::kStopped, "stopped");
  default:
    break;
  }
  const int allowed = options_.retry.transferRetries;
  if (others && (end != End::kLater || !c.proven ||
                 (c.retries >= allowed && !progressed))) {
    return Drop(c, c.error);
  }
  if (c.claimOf) {
    // Its claim goes back to the owner.
    c.claimOf = nullptr;
  }
  switch (end) {
  case End::kStartOver:
  case End::kUnwanted:
    // Each start over fetches the whole file, so a server that keeps
    // answering ranges wrongly ends the download rather than loops.
    if (++startsOver_ > 2)
      return Finish(Outcome::kNetwork, c.error);
    error_ = c.error;
    control_.reset();
    done_.Clear();
    overlaps_.Clear();
    pieceSize_ = 0;
    total_ = -1;
    segmented_ = false;
    maxConnections_ = 1;
    return Open(c, 0, -1);
  case End::kLater: {
    if (progressed)
      c.retries = 0;
    if (c.retries >= allowed)
      return Finish(Outcome::kNetwork, c.error);
    ++c.retries;
    ++retries_;
    if (options_.progressBar)
      bar_.Close(Arrived(), total_);
    const std::optional<double> after =
        c.refusedStatus ? RetryAfter(c.refusedHeaders) : std::nullopt;
    const double wait =
        progressed && !after ? 0 : WaitBefore(options_.retry, c.retries, after);
    if (options_.say) {
      const std::string who =
          segmented_ ? "connection " + std::to_string(c.number) + ": " : "";
      options_.say(
          who + c.error + "; " +
          (done_.spans().empty() ? "trying again " : "resuming ") +
          RetryNotice(options_.retry, c.retries, wait, after.has_value()));
    }
    c.state = Connection::State::kWaiting;
    c.retryAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(wait));
    return;
  }
  case End::kExpired:
    return Finish(Outcome::kExpired, c.error);
  default:
    return Finish(Outcome::kNetwork, c.error);
  }
}

bool Download::Complete() const {
  if (wholeArrived_)
    return true;
  // Every byte is recorded, and every byte sent twice agreed.
  return total_ >= 0 && control_ && done_.CoversAll(total_) && Live() == 0 &&
         changed_.empty() && overlaps_.empty();
}

bool Download::SaveControl() {
  if (!control_)
    return true;
  control_->done = done_;
  if (!WritePartControl(controlPath_, *control_))
    return false;
  savedDone_ = done_;
  controlSaved_ = Clock::now();
  return true;
}

int64_t Download::Arrived() const {
  int64_t bytes = done_.Covered();
  for (const auto &c : connections_)
    bytes += static_cast<int64_t>(c->pending.size());
  return bytes;
}

void Download::Finish(Outcome outcome, const std::string &error) {
  if (!outcome_) {
    outcome_ = outcome;
    error_ = error;
  }
}

long Download::PollMs() const {
  auto wait = std::chrono::milliseconds(100);
  const auto now = Clock::now();
  for (const auto &c : connections_) {
    if (c->state == Connection::State::kWaiting) {
      wait = std::min(wait,
                      std::chrono::ceil<std::chrono::milliseconds>(
                          std::max(Clock::duration::zero(), c->retryAt - now)));
    }
  }
  return static_cast<long>(wait.count());
}

DownloadResult Download::Result() {
  const Outcome outcome = outcome_.value_or(Outcome::kNetwork);
  if (options_.progressBar)
    bar_.Close(Arrived(), total_);
  DownloadResult result;
  result.outcome = outcome;
  result.error = error_;
  result.size = done_.Covered();
  result.transferRetries = retries_;
  result.segments = peak_;
  result.file = part_.path();
  if (outcome == Outcome::kRefused) {
    part_.Release();
    result.file.clear();
    return result;
  }
  std::error_code ignored;
  if (unresumable_) {
    // Without its record no later run could trust its bytes: the room
    // they take is given back.
    fs::remove(result.file, ignored);
    fs::remove(controlPath_, ignored);
    part_.Release();
    result.file.clear();
    result.error += "; the partial file could not be recorded for a later run "
                    "and is removed";
    return result;
  }
  // A part made by this run and still empty goes; any other is kept.
  part_.Release();
  if (!fs::exists(result.file, ignored)) {
    result.file.clear();
  } else if (outcome != Outcome::kStopped && outcome != Outcome::kExpired) {
    result.error += "; the partial file is kept as " + result.file.string();
  }
  return result;
}

DownloadResult Download::Run() {
  Recall();
  bar_.StartOver(done_.Covered());
  connections_.push_back(std::make_unique<Connection>());
  Connection &first = *connections_.front();
  first.number = 1;
  if (!control_) {
    Open(first, 0, -1);
  } else if (total_ < 0) {
    // A file of unknown size only ever grows from its start.
    const auto &spans = done_.spans();
    Open(first,
         spans.empty() || spans.front().first > 0 ? 0 : spans.front().end, -1);
  } else {
    // The first gap; with nothing missing, "bytes=SIZE-", whose 416 tells
    // that the file is still that long.
    const std::vector<ByteSpan> gaps = done_.Missing(total_);
    if (gaps.empty())
      Open(first, total_, -1);
    else
      Open(first, gaps.front().first, gaps.front().end);
  }

  while (!outcome_) {
    if (StopRequested()) {
      Finish(Outcome::kStopped, "stopped");
      break;
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    std::vector<std::pair<Connection *, CURLcode>> ended;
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
    if (!outcome_ && !changed_.empty())
      StartAgain();
    if (outcome_)
      break;
    TellFewer(false);
    if (Complete())
      break;
    const auto now = Clock::now();
    for (auto &c : connections_) {
      if (c->state == Connection::State::kWaiting && c->retryAt <= now)
        Open(*c, c->next(), c->end);
      if (c->paused && c->fetch && limiter_ &&
          limiter_->WaitAt(now) == Clock::duration::zero()) {
        c->paused = false;
        c->fetch->Resume();
      }
    }
    Fill();
    if (Live() == 0 && !outcome_ && changed_.empty() && !Complete()) {
      Finish(Outcome::kNetwork,
             error_.empty() ? "no connection is left" : error_);
    }
    if (options_.progressBar)
      bar_.Update(Arrived(), total_, segmented_ ? Fetching() : 0);
    if (options_.progress)
      options_.progress(part_.path().stem().string(), Arrived(), total_);
    if (now - controlSaved_ >= kControlInterval) {
      // What arrived is written first, so the record is no older than it.
      for (auto &c : connections_) {
        if (!c->pending.empty() && !Flush(*c))
          Finish(Outcome::kLocalWrite, writeError_);
      }
      controlSaved_ = now;
      if (savedDone_ != done_ && !SaveControl())
        Finish(Outcome::kLocalWrite, "cannot write " + controlPath_.string());
    }
    long pollMs = PollMs();
    if (limiter_) {
      pollMs =
          std::min<long>(pollMs, std::chrono::ceil<std::chrono::milliseconds>(
                                     limiter_->WaitAt(Clock::now()))
                                     .count());
    }
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max(1L, pollMs)),
                    nullptr);
  }

  for (auto &c : connections_) {
    if (!c->pending.empty() && writeError_.empty())
      Flush(*c);
    c->pending.clear();
    Close(*c);
  }
  TellFewer(true);
  if (!outcome_) {
    // Every byte is there.
    const int64_t size = total_ >= 0 ? total_ : done_.Covered();
    if (options_.progressBar)
      bar_.Finish(size, size);
    if (options_.progress)
      options_.progress(part_.path().stem().string(), size, size);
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
  if (*outcome_ != Outcome::kRefused && !RecordForResume())
    unresumable_ = true;
  return Result();
}

// Writes the control file with every span written, so that a later run
// goes on from there. On a full disk, the part's room past its last
// written byte is given back, then a little of its written end, until the
// record fits; false when it still does not.
bool Download::RecordForResume() {
  if (!control_ || SaveControl())
    return true;
  const int fd = part_.fd();
  struct stat info {};
  if (fstat(fd, &info) != 0)
    return false;
  const int64_t written = done_.spans().empty() ? 0 : done_.spans().back().end;
  for (const int64_t giveBack :
       {int64_t{0}, int64_t{64} << 10, int64_t{1} << 20, int64_t{16} << 20}) {
    const int64_t keep = std::max<int64_t>(0, written - giveBack);
    if (ftruncate(fd, std::min<int64_t>(keep, info.st_size)) != 0)
      return false;
    done_.ClipTo(keep);
    if (SaveControl())
      return true;
  }
  return false;
}

} // namespace

DownloadResult FillPart(HttpClient &client, const std::string &url,
                        const DownloadOptions &options, PartFile &part) {
  return Download(client, url, options, part).Run();
}

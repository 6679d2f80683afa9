// The transfer of a download into its part (part_download.h's FillPart):
// its connections, the state they share, and how its work is shared out
// among the files that hold it. Which bytes each connection fetches is
// the span plan's to say (span_plan.h); this side runs the transfers.
#ifndef PLGHOST_PART_TRANSFER_H
#define PLGHOST_PART_TRANSFER_H

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/download_options.h"
#include "download/download_result.h"
#include "download/overlap_checks.h"
#include "download/part_control.h"
#include "download/part_file.h"
#include "download/progress.h"
#include "download/rate_limiter.h"
#include "download/span_plan.h"
#include "net/http_client.h"

using TransferClock = std::chrono::steady_clock;

inline double Seconds(TransferClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// One connection of a download: the span it fetches and what has arrived.
struct PartConnection {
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
  // What the part held before this answer started it over from its first
  // byte: its bytes up to there come again, and move the file on only past.
  int64_t heldBefore = 0;
  // A span taken from another connection, not yet confirmed by the
  // server's answer: that connection still owns it.
  PartConnection *claimOf = nullptr;
  bool proven = false; // has received bytes in this run
  bool paused = false;
  int retries = 0;
  TransferClock::time_point retryAt;
  TransferClock::time_point openedAt;
  TransferClock::time_point answeredAt;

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
  // Bytes of this try that the part did not hold before.
  int64_t gained() const { return pos - std::max(from, heldBefore); }
  // Bytes a second since its answer began; 0 when too soon to tell.
  double Rate(TransferClock::time_point now) const {
    const double seconds = Seconds(now - answeredAt);
    return answered && seconds >= 0.1
               ? static_cast<double>(pos - askedFrom) / seconds
               : 0;
  }
};

// How one transfer of a connection ended.
enum class TransferEnd {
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

class PartTransfer {
public:
  PartTransfer(HttpClient &client, const std::string &url,
               const DownloadOptions &options, PartFile &part);
  ~PartTransfer();
  PartTransfer(const PartTransfer &) = delete;
  PartTransfer &operator=(const PartTransfer &) = delete;

  DownloadResult Run();

private:
  // part_download.cpp: the multi loop and how it ends.
  bool Complete() const;
  int64_t Arrived() const;
  long PollMs() const;
  void Finish(DownloadResult::Outcome outcome, const std::string &error);
  DownloadResult Result();

  // transfer_connections.cpp: what each connection fetches, and what
  // follows when its transfer ends.
  void Open(PartConnection &c, int64_t from, int64_t end);
  void Close(PartConnection &c);
  int Live(const PartConnection *besides = nullptr) const;
  int Fetching() const;
  std::vector<SpanInFlight> InFlight(std::vector<PartConnection *> &who) const;
  std::optional<ByteSpan> FreeSpan(PartConnection *&victim) const;
  bool GiveWork(PartConnection &c);
  void Fill();
  void Drop(PartConnection &c, const std::string &why);
  void TellFewer(bool atEnd);
  void Ended(PartConnection &c, CURLcode code);

  // response_checks.cpp: whether an answer continues the part, how a
  // transfer ended, and a file found changed.
  bool Accept(PartConnection &c, const HttpResponse &response);
  bool TakeWhole(PartConnection &c, const std::vector<std::string> &headers);
  TransferEnd Judge(PartConnection &c, const HttpResponse &response);
  void Changed(const std::string &why);
  bool NoteChange(const std::string &why);
  void StartAgain();

  // part_writes.cpp: the bytes of answers into the part, and the
  // comparisons of bytes sent twice.
  BodyTake Take(PartConnection &c, const HttpResponse &soFar, const char *data,
                size_t size);
  // The connections that --limit-rate paused, resumed while it allows.
  void ResumeInTurn(TransferClock::time_point now);
  int64_t ForwardWanted(const PartConnection &c) const;
  bool ResetPart(const PartControl &seen);
  bool Preallocate();
  bool Flush(PartConnection &c);
  void Compare(int64_t at, std::string bytes);
  bool CheckOverlaps();

  // part_record.cpp: the part's control file.
  void Recall();
  bool SaveControl();
  bool RecordForResume();

  HttpClient &client_;
  const std::string &url_;
  const DownloadOptions &options_;
  PartFile &part_;
  const std::filesystem::path controlPath_;
  ProgressBar bar_;
  const int mostConnections_;
  int maxConnections_;
  CURLM *multi_;
  std::optional<RateLimiter> limiter_;
  // Where the next turn of resuming paused connections starts.
  size_t resumeNext_ = 0;

  std::optional<PartControl> control_; // what the part was started with
  SpanPlan plan_;                      // what is written, what goes where
  double startup_ = 0;                 // seconds from a request to its answer
  OverlapChecks overlaps_;             // bytes sent twice, not yet compared
  std::string changed_; // why the file is found changed, until handled
  int changes_ = 0;
  bool unresumable_ = false;  // the part's record could not be written
  bool mixed_ = false;        // given up on a file that keeps changing
  bool wholeArrived_ = false; // a file of unknown size arrived to its end
  std::vector<std::unique_ptr<PartConnection>> connections_;
  TransferClock::time_point controlSaved_;
  ByteRanges savedDone_;
  int startsOver_ = 0;
  int retries_ = 0;
  int peak_ = 0;
  bool saidFewer_ = false;
  std::string fewer_; // why a further connection was given up
  std::string writeError_;
  std::optional<DownloadResult::Outcome> outcome_;
  std::string error_;
};

#endif

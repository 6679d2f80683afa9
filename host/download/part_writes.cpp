#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "download/part_transfer.h"

namespace {

// libcurl hands the body over up to 512 KiB at a time; gathered into
// larger writes, a gigabyte costs a thousand system calls.
constexpr size_t kWriteSize = 1024 * 1024;

} // namespace

BodyTake PartTransfer::Take(PartConnection &c, const HttpResponse &soFar,
                            const char *data, size_t size) {
  if (!c.answered) {
    if (!Accept(c, soFar))
      return BodyTake::kAbort;
    c.answered = true;
    peak_ = std::max(peak_, Fetching());
  }
  if (!changed_.empty())
    return BodyTake::kAbort;
  const auto now = TransferClock::now();
  if (limiter_ && limiter_->WaitAt(now) > TransferClock::duration::zero()) {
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

void PartTransfer::ResumeInTurn(TransferClock::time_point now) {
  // In turn, from the one after the last resumed: a resumed connection
  // takes what the limit allows at once, so the first in the list would
  // take every refill and the others stall until their servers cut them.
  const size_t n = connections_.size();
  for (size_t k = 0; k < n; ++k) {
    if (limiter_->WaitAt(now) > TransferClock::duration::zero())
      return;
    const size_t i = (resumeNext_ + k) % n;
    PartConnection &c = *connections_[i];
    if (!c.paused || !c.fetch)
      continue;
    c.paused = false;
    resumeNext_ = i + 1;
    c.fetch->Resume();
  }
}

// How many bytes past its span's end the current request of c brings.
int64_t PartTransfer::ForwardWanted(const PartConnection &c) const {
  if (c.end < 0 || c.asked <= c.end)
    return 0;
  return std::min(kOverlapBytes, c.asked - c.end);
}

// The part starts over as the file seen: nothing of it written yet.
bool PartTransfer::ResetPart(const PartControl &seen) {
  plan_.Restart(seen.size);
  overlaps_.Clear();
  control_ = seen;
  if (ftruncate(part_.fd(), 0) != 0 || !SaveControl()) {
    writeError_ = "cannot write " + part_.path().string();
    return false;
  }
  bar_.StartOver(0);
  return true;
}

// The part at the file's full size, so that every connection writes in
// place; where the file system cannot reserve the room, a sparse file.
bool PartTransfer::Preallocate() {
  const int fd = part_.fd();
  if (fallocate(fd, 0, 0, plan_.total()) == 0)
    return true;
  if (errno == ENOSPC) {
    writeError_ = "no room for " + part_.path().string() + " (" +
                  std::to_string(plan_.total()) + " bytes)";
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) == 0 &&
      (info.st_size >= plan_.total() || ftruncate(fd, plan_.total()) == 0)) {
    return true;
  }
  writeError_ = "cannot write " + part_.path().string();
  return false;
}

bool PartTransfer::Flush(PartConnection &c) {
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
      plan_.Written(c.pendingAt, c.pendingAt + static_cast<int64_t>(written));
      c.pendingAt += static_cast<int64_t>(written);
      c.pending.clear();
      return false;
    }
    written += static_cast<size_t>(n);
  }
  plan_.Written(c.pendingAt, c.pendingAt + static_cast<int64_t>(written));
  c.pendingAt += static_cast<int64_t>(written);
  c.pending.clear();
  return CheckOverlaps();
}

// Bytes an answer sent for [at, at + bytes.size()) that another answer
// writes: compared once both are there.
void PartTransfer::Compare(int64_t at, std::string bytes) {
  overlaps_.Add(at, std::move(bytes));
  CheckOverlaps();
}

// False when a comparison found the file changed or the part unreadable.
bool PartTransfer::CheckOverlaps() {
  const int fd = part_.fd();
  const auto verdict =
      overlaps_.Resolve(plan_.done(), [fd](int64_t at, char *out, size_t n) {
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

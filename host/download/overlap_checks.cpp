/*
 * Holds back bytes that were sent twice until the part has them on disk, then compares the two
 * copies.
 */
#include "download/overlap_checks.h"

#include <algorithm>

void OverlapChecks::Add(int64_t at, std::string bytes) {
  if (!bytes.empty())
    checks_.push_back({at, std::move(bytes)});
}

OverlapChecks::Verdict OverlapChecks::Resolve(const ByteRanges &done,
                                              const ReadAt &read) {
  std::string written;
  Verdict verdict = Verdict::kSame;
  std::erase_if(checks_, [&](const Check &check) {
    const int64_t end = check.at + static_cast<int64_t>(check.bytes.size());
    // A check waits until its whole range is written. After the first bad verdict the rest stay
    // unread, so a later agreement cannot hide it.
    if (verdict != Verdict::kSame || !done.ContainsAll(check.at, end))
      return false;
    written.resize(check.bytes.size());
    if (!read(check.at, written.data(), written.size()))
      verdict = Verdict::kUnreadable;
    else if (written != check.bytes)
      verdict = Verdict::kDiffers;
    return true;
  });
  return verdict;
}

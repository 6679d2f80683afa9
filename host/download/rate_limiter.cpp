#include "download/rate_limiter.h"

#include <algorithm>
#include <cmath>

RateLimiter::RateLimiter(int64_t bytesPerSecond, Clock::time_point start)
    : rate_(static_cast<double>(bytesPerSecond)), burst_(rate_ / 4),
      balance_(0), last_(start) {}

void RateLimiter::Refill(Clock::time_point now) {
  if (now <= last_)
    return;
  const double seconds = std::chrono::duration<double>(now - last_).count();
  balance_ = std::min(burst_, balance_ + seconds * rate_);
  last_ = now;
}

RateLimiter::Clock::duration RateLimiter::WaitAt(Clock::time_point now) {
  Refill(now);
  if (balance_ >= 0)
    return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(-balance_ / rate_));
}

void RateLimiter::Take(int64_t bytes, Clock::time_point now) {
  Refill(now);
  balance_ -= static_cast<double>(bytes);
}

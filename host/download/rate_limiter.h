// The bytes a second that all connections of a download may take together
// (--limit-rate): a token bucket that may run into debt by one delivery,
// so that a transfer never needs to be cut into pieces to respect it.
#ifndef PLGHOST_RATE_LIMITER_H
#define PLGHOST_RATE_LIMITER_H

#include <chrono>
#include <cstdint>

class RateLimiter {
public:
  using Clock = std::chrono::steady_clock;

  // bytesPerSecond > 0. Up to a quarter second of bytes may be taken at
  // once after a pause, no more.
  RateLimiter(int64_t bytesPerSecond, Clock::time_point start);

  // How long to hold back before taking more bytes; zero when they may be
  // taken now.
  Clock::duration WaitAt(Clock::time_point now);
  // Counts bytes taken at now (the balance may go below zero).
  void Take(int64_t bytes, Clock::time_point now);

private:
  void Refill(Clock::time_point now);
  double rate_;    // bytes a second
  double burst_;   // the most the balance holds
  double balance_; // bytes that may be taken now
  Clock::time_point last_;
};

#endif

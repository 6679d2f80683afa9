// Server-sent events: each change of the queue, told to every page that
// listens, and the queue's counts, told no more often than a page can use.
#ifndef PLGHOST_EVENTS_H
#define PLGHOST_EVENTS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class EventHub {
public:
  using Clock = std::chrono::steady_clock;

  // A listener's queue of events not yet sent.
  class Listener {
  public:
    // The next event as "event: NAME\ndata: JSON\n\n"; empty when wait
    // passed without one; nothing once the hub closed or the listener fell
    // too far behind (its page connects again and reads the queue anew).
    std::optional<std::string> Next(std::chrono::milliseconds wait);

  private:
    friend class EventHub;
    EventHub *hub_ = nullptr;
    std::deque<std::string> pending_;
    bool behind_ = false;
    uint64_t countsSeen_ = 0;
    Clock::time_point countsSent_;
  };

  // Events kept for one listener that does not read them.
  static constexpr size_t kMaxPending = 10000;

  // Most listeners at once; each holds one of the server's threads.
  static constexpr size_t kMaxListeners = 16;

  // The counts go to a listener at most this often, the latest only.
  static constexpr auto kCountsEvery = std::chrono::milliseconds(500);

  // A new listener whose first event is the counts; null when there are
  // kMaxListeners already or the hub closed.
  std::shared_ptr<Listener> Listen();
  void Leave(const std::shared_ptr<Listener> &listener);
  // Hands one event to every listener.
  void Send(const std::string &name, const std::string &data);
  // The data of the "counts" event from now on.
  void SetCounts(std::string data);
  // Every listener's Next returns nothing from now on.
  void Close();
  bool closed();

  static std::string Format(const std::string &name, const std::string &data);

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::shared_ptr<Listener>> listeners_;
  std::string counts_ = "{}";
  uint64_t countsVersion_ = 0;
  bool closed_ = false;
};

#endif

// Server-sent events: each change of the queue, told to every page that
// listens.
#ifndef PLGHOST_EVENTS_H
#define PLGHOST_EVENTS_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class EventHub {
public:
  // A listener's queue of events not yet sent.
  class Listener {
  public:
    // The next event as "event: NAME\ndata: JSON\n\n"; empty when wait
    // passed without one; nothing once the hub closed or the listener fell
    // too far behind (its page connects again and gets a new snapshot).
    std::optional<std::string> Next(std::chrono::milliseconds wait);

  private:
    friend class EventHub;
    EventHub *hub_ = nullptr;
    std::deque<std::string> pending_;
    bool behind_ = false;
  };

  // Events kept for one listener that does not read them.
  static constexpr size_t kMaxPending = 10000;

  // Most listeners at once; each holds one of the server's threads.
  static constexpr size_t kMaxListeners = 16;

  // A new listener whose first events are snapshot's (built under the
  // hub's lock, so that no change falls between); null when there are
  // kMaxListeners already.
  std::shared_ptr<Listener>
  Listen(const std::function<std::vector<std::string>()> &snapshot);
  void Leave(const std::shared_ptr<Listener> &listener);
  // Hands one event to every listener.
  void Send(const std::string &name, const std::string &data);
  // Every listener's Next returns nothing from now on.
  void Close();
  bool closed();

  static std::string Format(const std::string &name, const std::string &data);

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::shared_ptr<Listener>> listeners_;
  bool closed_ = false;
};

#endif

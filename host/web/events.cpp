/*
 * Fans events out to listeners, each with its own queue of formatted text. Send appends under the
 * hub's mutex and wakes the threads waiting in Next, which take events in order. One condition
 * variable serves all listeners, so a woken Next looks at its own queue and waits on if that is
 * empty. A listener holds a plain pointer to the hub, which must outlive its calls to Next.
 */
#include "web/events.h"

#include <vector>

std::string EventHub::Format(const std::string &name, const std::string &data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

std::shared_ptr<EventHub::Listener>
EventHub::Listen(const std::function<std::vector<std::string>()> &snapshot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || listeners_.size() >= kMaxListeners)
    return nullptr;
  auto listener = std::make_shared<Listener>();
  listener->hub_ = this;
  for (std::string &event : snapshot())
    listener->pending_.push_back(std::move(event));
  listeners_.push_back(listener);
  return listener;
}

void EventHub::Leave(const std::shared_ptr<Listener> &listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.remove(listener);
}

void EventHub::Send(const std::string &name, const std::string &data) {
  const std::string event = Format(name, data);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &listener : listeners_) {
      // A full queue marks its listener instead of blocking the sender; the mark is never cleared.
      if (listener->pending_.size() >= kMaxPending)
        listener->behind_ = true;
      else
        listener->pending_.push_back(event);
    }
  }
  changed_.notify_all();
}

void EventHub::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool EventHub::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

std::optional<std::string>
EventHub::Listener::Next(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(hub_->mutex_);
  hub_->changed_.wait_for(lock, wait, [&] {
    return hub_->closed_ || behind_ || !pending_.empty();
  });
  // Tested before pending_, so events still queued are dropped here.
  if (hub_->closed_ || behind_)
    return std::nullopt;
  if (pending_.empty())
    return std::string();
  std::string event = std::move(pending_.front());
  pending_.pop_front();
  return event;
}

/*
 * Passes events from the callers of Send and SetCounts to the streams that call Next. Send copies
 * an event into each listener's own queue, while the counts are kept once, with a version number
 * that Next compares, so changes in quick succession cost one event. The hub's mutex guards the
 * listeners' fields too, and one condition variable wakes all waiting streams.
 */
#include "web/events.h"

#include <algorithm>

std::string EventHub::Format(const std::string &name, const std::string &data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

std::shared_ptr<EventHub::Listener> EventHub::Listen() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || listeners_.size() >= kMaxListeners)
    return nullptr;
  auto listener = std::make_shared<Listener>();
  listener->hub_ = this;
  listener->pending_.push_back(Format("counts", counts_));
  // The counts just queued are of this version; without this line Next could send them twice.
  listener->countsSeen_ = countsVersion_;
  listener->countsSent_ = Clock::now();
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
      // A full queue drops the event and marks the listener for good, so Next ends the stream
      // instead of hiding a gap.
      if (listener->pending_.size() >= kMaxPending)
        listener->behind_ = true;
      else
        listener->pending_.push_back(event);
    }
  }
  changed_.notify_all();
}

void EventHub::SetCounts(std::string data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (data == counts_)
      return;
    counts_ = std::move(data);
    ++countsVersion_;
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
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    if (hub_->closed_ || behind_)
      return std::nullopt;
    if (!pending_.empty()) {
      std::string event = std::move(pending_.front());
      pending_.pop_front();
      return event;
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = deadline;
    // Told after the changes that made them, and only the latest.
    if (countsSeen_ != hub_->countsVersion_) {
      // Counts sent at 0 ms and changed at 100 and 200 ms go out once, at 500 ms, with the latest
      // data.
      const Clock::time_point due = countsSent_ + kCountsEvery;
      if (now >= due) {
        countsSeen_ = hub_->countsVersion_;
        countsSent_ = now;
        return Format("counts", hub_->counts_);
      }
      wake = std::min(wake, due);
    }
    if (now >= deadline)
      return std::string();
    hub_->changed_.wait_until(lock, wake);
  }
}

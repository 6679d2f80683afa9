#include "core/stop_signal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

std::atomic<int> signalNumber{0};
bool finished = false; // the run is over: the watcher ends
std::mutex mutex;
std::condition_variable changed;
thread_local const std::atomic<bool> *linkStop = nullptr;

// SIGUSR1 only tells the watcher that the run is over.
sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  return set;
}

void Watch(sigset_t set, double graceSeconds,
           const std::function<void()> &lastResort) {
  int number = 0;
  for (;;) {
    while (sigwait(&set, &number) != 0) {
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (finished)
      return;
    if (number != SIGUSR1)
      break;
  }
  std::unique_lock<std::mutex> lock(mutex);
  signalNumber = number;
  changed.notify_all();
  if (changed.wait_for(lock, std::chrono::duration<double>(graceSeconds),
                       [] { return finished; })) {
    return;
  }
  if (lastResort)
    lastResort();
  _exit(128 + number);
}

} // namespace

StopSignalWatch::StopSignalWatch(double graceSeconds,
                                 std::function<void()> lastResort) {
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread(Watch, set, graceSeconds, std::move(lastResort));
}

StopSignalWatch::~StopSignalWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
  }
  changed.notify_all();
  pthread_kill(thread_.native_handle(), SIGUSR1);
  thread_.join();
}

LinkStopScope::LinkStopScope(const std::atomic<bool> *flag) : outer_(linkStop) {
  linkStop = flag;
}

LinkStopScope::~LinkStopScope() { linkStop = outer_; }

bool StopRequested() {
  return signalNumber != 0 || (linkStop != nullptr && *linkStop);
}

int StopSignalNumber() { return signalNumber; }

bool SleepUnlessStopped(double seconds) {
  // A link's flag is set without a notification, so it is looked at a few
  // times a second.
  constexpr std::chrono::duration<double> kLook(0.2);
  const auto until =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds));
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (StopRequested())
      return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until)
      return true;
    const auto step =
        linkStop == nullptr
            ? until - now
            : std::min<std::chrono::steady_clock::duration>(
                  until - now, std::chrono::duration_cast<
                                   std::chrono::steady_clock::duration>(kLook));
    changed.wait_for(lock, step);
  }
}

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

bool StopRequested() { return signalNumber != 0; }

int StopSignalNumber() { return signalNumber; }

bool SleepUnlessStopped(double seconds) {
  std::unique_lock<std::mutex> lock(mutex);
  return !changed.wait_for(lock, std::chrono::duration<double>(seconds),
                           [] { return signalNumber != 0; });
}

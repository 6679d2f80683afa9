/*
 * Turns SIGINT and SIGTERM into a number that other threads poll or wait on, and ends the process
 * if it outlives the grace time. A detached thread takes the signal with sigwait, so ordinary code
 * can run there, which a signal handler would not allow.
 */
#include "stop_signal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> signalNumber{0};
std::mutex mutex;
std::condition_variable stopped;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

} // namespace

void WatchStopSignals(double graceSeconds, std::function<void()> lastResort) {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, graceSeconds, lastResort = std::move(lastResort)] {
    int number = 0;
    while (sigwait(&set, &number) != 0) {
    }
    {
      // Storing under the mutex keeps a sleeper from testing the old number and then missing the
      // notify.
      std::lock_guard<std::mutex> lock(mutex);
      signalNumber = number;
    }
    stopped.notify_all();
    std::this_thread::sleep_for(std::chrono::duration<double>(graceSeconds));
    if (lastResort)
      lastResort();
    // SIGINT (2) exits with 130; destructors of statics and atexit handlers do not run.
    _exit(128 + number);
  }).detach();
}

bool StopRequested() { return signalNumber != 0; }

int StopSignalNumber() { return signalNumber; }

bool SleepUnlessStopped(double seconds) {
  std::unique_lock<std::mutex> lock(mutex);
  return !stopped.wait_for(lock, std::chrono::duration<double>(seconds),
                           [] { return signalNumber != 0; });
}

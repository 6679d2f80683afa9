// Ctrl-C and SIGTERM: the run stops its transfers, keeps what arrived,
// cleans up and exits with 128 + the signal's number, as shells expect.
#ifndef PLGHOST_STOP_SIGNAL_H
#define PLGHOST_STOP_SIGNAL_H

#include <atomic>
#include <functional>
#include <thread>

// While it lives, SIGINT and SIGTERM go to a thread of its own: make it
// before any other thread, which then inherits the blocked signals. When
// the run has not ended graceSeconds after a signal (a prompt may be
// waiting for a line that never comes), lastResort runs and the process
// exits at once.
class StopSignalWatch {
public:
  StopSignalWatch(double graceSeconds, std::function<void()> lastResort);
  // Ends the watching thread (the run is over).
  ~StopSignalWatch();
  StopSignalWatch(const StopSignalWatch &) = delete;
  StopSignalWatch &operator=(const StopSignalWatch &) = delete;

private:
  std::thread thread_;
};

// While it lives, StopRequested() on this thread is also true once *flag
// is set (null: never): one link stopped while the others go on.
class LinkStopScope {
public:
  explicit LinkStopScope(const std::atomic<bool> *flag);
  ~LinkStopScope();
  LinkStopScope(const LinkStopScope &) = delete;
  LinkStopScope &operator=(const LinkStopScope &) = delete;

private:
  const std::atomic<bool> *outer_;
};

// Whether a stop signal came, or this thread's link was stopped; which
// signal (0: none).
bool StopRequested();
int StopSignalNumber();

// Sleeps for seconds; false, at once, when a stop signal comes meanwhile.
bool SleepUnlessStopped(double seconds);

#endif

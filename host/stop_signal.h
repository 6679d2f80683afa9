// Ctrl-C and SIGTERM: the run stops its transfers, keeps what arrived,
// cleans up and exits with 128 + the signal's number, as shells expect.
#ifndef PLGHOST_STOP_SIGNAL_H
#define PLGHOST_STOP_SIGNAL_H

#include <functional>

// Blocks SIGINT and SIGTERM in this thread and every thread started after,
// and starts a thread that takes them. Call once, before other threads.
// When the run has not ended graceSeconds after a signal (a prompt may be
// waiting for a line that never comes), lastResort runs and the process
// exits at once.
void WatchStopSignals(double graceSeconds, std::function<void()> lastResort);

// Whether a stop signal came; which one (0: none).
bool StopRequested();
int StopSignalNumber();

// Sleeps for seconds; false, at once, when a stop signal comes meanwhile.
bool SleepUnlessStopped(double seconds);

#endif

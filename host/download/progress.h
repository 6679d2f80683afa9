// A download's progress on a terminal: one line redrawn in place.
#ifndef PLGHOST_PROGRESS_H
#define PLGHOST_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

class ProgressBar {
public:
  // from: bytes already there when a download resumes.
  ProgressBar(std::string name, int64_t from);
  // A new transfer from from on: the speed counts from here.
  void StartOver(int64_t from);
  // Redraws at most ten times a second; connections > 0: how many fetch
  // at once.
  void Update(int64_t done, int64_t total, int connections = 0);
  // Draws the final state and ends the line.
  void Finish(int64_t done, int64_t total);
  // Ends the line as Finish does, if anything was drawn.
  void Close(int64_t done, int64_t total) {
    if (drawn_)
      Finish(done, total);
  }

  // "1.5 MiB" and the like.
  static std::string Size(double bytes);

private:
  void Draw(int64_t done, int64_t total);
  int connections_ = 0;
  std::string name_;
  int64_t from_;
  std::chrono::steady_clock::time_point start_, last_;
  bool drawn_ = false;
};

// The line a bar draws, in at most width - 1 columns so that the terminal
// never wraps it: NAME PERCENT [BAR] SIZES  SPEED  TIME LEFT  N conn. What
// does not fit goes, the bar first, then from the end: the connections, the
// time left, the speed; then the name is cut.
std::string ProgressLine(const std::string &name, int64_t done, int64_t total,
                         double speed, int connections, int width);

#endif

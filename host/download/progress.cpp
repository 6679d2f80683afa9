#include "download/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

int TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
    return size.ws_col;
  }
  return 80;
}

std::string Duration(double seconds) {
  if (seconds < 0 || seconds > 99 * 3600)
    return "--:--";
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60,
             s % 60);
  } else {
    snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

} // namespace

std::string ProgressBar::Size(double bytes) {
  static const char *const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes,
           kUnits[unit]);
  return text;
}

ProgressBar::ProgressBar(std::string name, int64_t from)
    : name_(std::move(name)), from_(from),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

void ProgressBar::StartOver(int64_t from) {
  from_ = from;
  start_ = std::chrono::steady_clock::now();
}

void ProgressBar::Update(int64_t done, int64_t total, int connections) {
  connections_ = connections;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < std::chrono::milliseconds(100))
    return;
  last_ = now;
  Draw(done, total);
}

void ProgressBar::Finish(int64_t done, int64_t total) {
  connections_ = 0; // a finished download has none
  Draw(done, total);
  fputc('\n', stderr);
}

void ProgressBar::Draw(int64_t done, int64_t total) {
  drawn_ = true;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_)
          .count();
  const double speed =
      elapsed > 0 && done > from_ ? (done - from_) / elapsed : 0;
  std::string right = Size(static_cast<double>(done));
  if (total > 0)
    right += " / " + Size(static_cast<double>(total));
  right += "  " + Size(speed) + "/s";
  if (total > 0) {
    right += "  " + Duration(speed > 0 ? (total - done) / speed : -1);
  }
  if (connections_ > 0)
    right += "  " + std::to_string(connections_) + " conn";

  const int width = TerminalWidth();
  std::string name = name_;
  const int nameRoom = width / 3;
  if (static_cast<int>(name.size()) > nameRoom) {
    name = name.substr(0, nameRoom - 1) + "~";
  }
  std::string bar;
  const int barRoom = width - static_cast<int>(name.size() + right.size()) - 10;
  if (total > 0 && barRoom >= 10) {
    // A server may send more than it announced.
    const double fraction = std::clamp(double(done) / total, 0.0, 1.0);
    const int filled = static_cast<int>(barRoom * fraction);
    bar = "[" + std::string(filled, '#') + std::string(barRoom - filled, '.') +
          "]";
  }
  const int percent =
      total > 0 ? static_cast<int>(100.0 * std::min(done, total) / total) : 0;
  fprintf(stderr, "\r%s %3d%% %s %s\x1b[K", name.c_str(), percent, bar.c_str(),
          right.c_str());
  fflush(stderr);
}

#include "download/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

int TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

// Columns a text takes, counting every character past ASCII as two, so
// that wide ones fit too.
size_t Columns(std::string_view text) {
  size_t columns = 0;
  for (const unsigned char c : text) {
    if (c < 0x80)
      ++columns;
    else if (c >= 0xC0)
      columns += 2;
  }
  return columns;
}

// The text in at most room columns: cut at a character's start, with "~"
// where it was cut.
std::string FitColumns(const std::string &text, size_t room) {
  if (Columns(text) <= room)
    return text;
  size_t columns = 0, end = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 && c < 0xC0)
      continue;
    const size_t next = columns + (c < 0x80 ? 1 : 2);
    if (next + 1 > room)
      break;
    columns = next;
    end = i + 1;
    while (end < text.size() &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      ++end;
  }
  return room == 0 ? std::string() : text.substr(0, end) + "~";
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
  fprintf(stderr, "\r%s\x1b[K",
          ProgressLine(name_, done, total, speed, connections_, TerminalWidth())
              .c_str());
  fflush(stderr);
}

std::string ProgressLine(const std::string &name, int64_t done, int64_t total,
                         double speed, int connections, int width) {
  // The last column stays empty: a line that fills it wraps on some
  // terminals, and each redraw would then scroll.
  const size_t room = static_cast<size_t>(std::max(width - 1, 1));
  std::vector<std::string> right = {
      ProgressBar::Size(static_cast<double>(done))};
  if (total > 0)
    right.back() += " / " + ProgressBar::Size(static_cast<double>(total));
  right.push_back(ProgressBar::Size(speed) + "/s");
  if (total > 0)
    right.push_back(Duration(speed > 0 ? (total - done) / speed : -1));
  if (connections > 0)
    right.push_back(std::to_string(connections) + " conn");
  const auto joined = [&] {
    std::string text;
    for (const std::string &part : right)
      text += (text.empty() ? "" : "  ") + part;
    return text;
  };
  const int percent =
      total > 0 ? static_cast<int>(100.0 * std::min(done, total) / total) : 0;
  char number[16];
  snprintf(number, sizeof number, "%3d%%", percent);

  std::string shown = FitColumns(name, std::max<size_t>(room / 3, 8));
  // NAME PERCENT RIGHT, with what matters least dropped until it fits.
  const auto fixed = [&] {
    return Columns(shown) + 1 + std::strlen(number) + 1 + joined().size();
  };
  while (fixed() > room && right.size() > 1)
    right.pop_back();
  if (fixed() > room) {
    const size_t rest = fixed() - Columns(shown);
    shown = FitColumns(name, room > rest + 4 ? room - rest : 4);
  }
  std::string bar;
  const size_t used = fixed();
  if (total > 0 && used + 13 <= room) {
    // A server may send more than it announced.
    const size_t barRoom = room - used - 3;
    const double fraction = std::clamp(double(done) / total, 0.0, 1.0);
    const size_t filled = static_cast<size_t>(barRoom * fraction);
    bar = " [" + std::string(filled, '#') + std::string(barRoom - filled, '.') +
          "]";
  }
  std::string line = shown + " " + number + bar + " " + joined();
  return FitColumns(line, room);
}

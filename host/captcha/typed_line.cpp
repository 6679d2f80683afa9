#include "captcha/typed_line.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/stop_signal.h"

namespace {

// How often a stop is looked for while nothing is typed: soon enough that
// Ctrl-C seems to act at once.
constexpr int kLookMs = 100;

// Longer than any code; the rest of a longer line is read and dropped.
constexpr std::size_t kKept = 4096;

} // namespace

std::optional<std::string> ReadTypedLine(int fd, std::string &error) {
  std::string line;
  for (;;) {
    if (StopRequested()) {
      error = kStoppedBeforeCode;
      return std::nullopt;
    }
    pollfd ready{fd, POLLIN, 0};
    const int n = poll(&ready, 1, kLookMs);
    if (n < 0 && errno != EINTR) {
      error =
          std::string("the terminal cannot be read: ") + std::strerror(errno);
      return std::nullopt;
    }
    if (n <= 0)
      continue;
    // A byte at a time, so that nothing after the line end is taken.
    char c = 0;
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (got <= 0 && line.empty()) {
      error = "no code was typed";
      return std::nullopt;
    }
    if (got <= 0) // Ctrl-D after the code ends it as Enter would
      break;
    if (c == '\n')
      break;
    if (line.size() < kKept)
      line += c;
  }
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

#include "core/error_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

void WriteError(std::string_view text) {
  // What std::cerr or stdio may hold back goes first, in order.
  std::fflush(stderr);
  while (!text.empty()) {
    const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return; // stderr closed or full: nothing better to do with it
    text.remove_prefix(static_cast<size_t>(n));
  }
}

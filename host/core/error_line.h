// Lines to stderr, each in one write: links run in threads, and a captcha
// command (or valgrind, or anything else sharing plghost's stderr) may print
// at the same moment; a line written in pieces could be cut by theirs.
#ifndef PLGHOST_ERROR_LINE_H
#define PLGHOST_ERROR_LINE_H

#include <sstream>
#include <string_view>

// text as it is, whole, to stderr; a short write goes on where it stopped.
void WriteError(std::string_view text);

// The parts, as << prints them, and a newline, in one write.
template <typename... Parts> void ErrorLine(const Parts &...parts) {
  std::ostringstream line;
  (line << ... << parts);
  line << '\n';
  WriteError(line.view());
}

#endif

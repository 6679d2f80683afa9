// The code a person types at the terminal's prompt.
#ifndef PLGHOST_TYPED_LINE_H
#define PLGHOST_TYPED_LINE_H

#include <optional>
#include <string>

// One line from fd, without its line end, or what was typed before the end
// of the input. Nothing is taken past the line, so the next prompt gets
// what was typed ahead. Nothing, with error set, at the end of the input
// or once a stop is requested (Ctrl-C), so that a line typed after Ctrl-C
// never goes to the service.
std::optional<std::string> ReadTypedLine(int fd, std::string &error);

// The error once a stop is requested before a code is typed.
inline constexpr char kStoppedBeforeCode[] = "stopped before a code was typed";

#endif

#include "core/file_names.h"

#include <algorithm>
#include <cctype>

namespace {

// The first bytes of text, at most count of them, not ending inside a
// UTF-8 sequence.
std::string Head(const std::string &text, size_t count) {
  if (count >= text.size())
    return text;
  while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80)
    --count;
  return text.substr(0, count);
}

// Where a name's extension starts ("." included), or npos. A dot at the
// start is no extension, nor is a tail too long to be one.
size_t ExtensionStart(const std::string &name, size_t maxBytes) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > maxBytes / 4)
    return std::string::npos;
  return dot;
}

// The first bytes of stem, at most room of them, with no trailing dot or
// space; the start of "download" when nothing of the stem is left.
std::string FitStem(const std::string &stem, size_t room) {
  std::string fitted = Head(stem, room);
  while (!fitted.empty() && (fitted.back() == ' ' || fitted.back() == '.'))
    fitted.pop_back();
  return fitted.empty() ? Head("download", std::max<size_t>(room, 1)) : fitted;
}

// stem + middle + extension in at most maxBytes: the stem is shortened
// first (by `less` bytes more than needed), then the extension; middle (the
// number) is kept whole while one byte of stem fits beside it.
std::string Fit(const std::string &stem, const std::string &middle,
                std::string extension, size_t maxBytes, size_t less = 0) {
  if (middle.size() + extension.size() >= maxBytes) {
    extension =
        Head(extension,
             maxBytes > middle.size() + 1 ? maxBytes - middle.size() - 1 : 0);
    while (!extension.empty() &&
           (extension.back() == ' ' || extension.back() == '.'))
      extension.pop_back();
  }
  const size_t fixed = middle.size() + extension.size();
  const size_t room = fixed + less < maxBytes ? maxBytes - fixed - less : 1;
  std::string fitted = FitStem(stem, room) + middle + extension;
  // Only a maxBytes too small for a byte and the number gets here.
  if (fitted.size() > maxBytes) {
    fitted = Head(fitted, std::max<size_t>(maxBytes, 1));
    while (fitted.size() > 1 && (fitted.back() == ' ' || fitted.back() == '.'))
      fitted.pop_back();
  }
  return fitted;
}

} // namespace

std::string SafeFileName(const std::string &name, size_t maxBytes) {
  std::string clean;
  for (unsigned char c : name.substr(name.find_last_of("/\\") + 1)) {
    if (c >= 0x20 && c != 0x7F)
      clean += static_cast<char>(c);
  }
  // A leading dot hides a file; trailing dots and spaces vanish on some
  // file systems.
  const size_t start = clean.find_first_not_of(". ");
  clean = start == std::string::npos ? "" : clean.substr(start);
  while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.'))
    clean.pop_back();
  return NumberedName(clean.empty() ? "download" : clean, 0, maxBytes);
}

std::string NumberedName(const std::string &name, int n, size_t maxBytes) {
  const size_t dot = ExtensionStart(name, maxBytes);
  const std::string stem = name.substr(0, dot);
  const std::string extension =
      dot == std::string::npos ? "" : name.substr(dot);
  if (n <= 0)
    return name.size() <= maxBytes ? name : Fit(stem, "", extension, maxBytes);
  const std::string middle = "." + std::to_string(n);
  // The name itself may be what a cut stem and the number make ("x.1.zip"
  // of "x.1" + ".zip" cut after "x"): the stem is then cut further, so that
  // every number gives a name of its own.
  const std::string itself = NumberedName(name, 0, maxBytes);
  std::string numbered = Fit(stem, middle, extension, maxBytes);
  for (size_t less = 1; less < maxBytes && numbered == itself; ++less)
    numbered = Fit(stem, middle, extension, maxBytes, less);
  // A stem of one byte is still the name's ("c.9.tx" of "c.9" + ".tx"):
  // then the extension is cut.
  for (size_t keep = extension.size(); keep-- > 0 && numbered == itself;) {
    std::string cut = Head(extension, keep);
    while (!cut.empty() && (cut.back() == ' ' || cut.back() == '.'))
      cut.pop_back();
    numbered = Fit(stem, middle, cut, maxBytes);
  }
  return numbered;
}

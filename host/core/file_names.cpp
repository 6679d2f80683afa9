#include "core/file_names.h"

#include <cctype>

#include "net/url.h"

namespace {

std::string Lower(std::string text) {
  for (char &c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A parameter of a header value such as `attachment; filename="a b.zip"`.
std::string Parameter(const std::string &value, const std::string &name) {
  const std::string lower = Lower(value);
  size_t at = 0;
  while ((at = lower.find(name + "=", at)) != std::string::npos) {
    if (at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ')
      break;
    ++at;
  }
  if (at == std::string::npos)
    return "";
  size_t start = at + name.size() + 1;
  if (start < value.size() && value[start] == '"') {
    const size_t end = value.find('"', start + 1);
    return value.substr(start + 1, end == std::string::npos ? std::string::npos
                                                            : end - start - 1);
  }
  const size_t end = value.find(';', start);
  std::string bare = value.substr(
      start, end == std::string::npos ? std::string::npos : end - start);
  while (!bare.empty() && bare.back() == ' ')
    bare.pop_back();
  return bare;
}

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

// stem + middle + extension in at most maxBytes, the stem shortened first.
std::string Fit(const std::string &stem, const std::string &middle,
                const std::string &extension, size_t maxBytes) {
  const size_t fixed = middle.size() + extension.size();
  std::string fitted = Head(stem, fixed < maxBytes ? maxBytes - fixed : 0);
  while (!fitted.empty() && (fitted.back() == ' ' || fitted.back() == '.'))
    fitted.pop_back();
  if (fitted.empty())
    fitted = "download";
  return fitted + middle + extension;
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
  if (clean.empty())
    return "download";
  return NumberedName(clean, 0, maxBytes);
}

std::string NumberedName(const std::string &name, int n, size_t maxBytes) {
  const size_t dot = ExtensionStart(name, maxBytes);
  const std::string stem = name.substr(0, dot);
  const std::string extension =
      dot == std::string::npos ? "" : name.substr(dot);
  const std::string middle = n > 0 ? "." + std::to_string(n) : "";
  if (n == 0 && name.size() <= maxBytes)
    return name;
  return Fit(stem, middle, extension, maxBytes);
}

std::vector<std::string>
LastResponseHeaders(const std::vector<std::string> &lines) {
  std::vector<std::string> last;
  for (const std::string &line : lines) {
    if (line.rfind("HTTP/", 0) == 0)
      last.clear();
    last.push_back(line);
  }
  return last;
}

std::string HeaderValue(const std::vector<std::string> &lines,
                        const std::string &name) {
  const std::string key = Lower(name) + ":";
  for (const std::string &line : lines) {
    if (Lower(line.substr(0, key.size())) == key) {
      const size_t start = line.find_first_not_of(" \t", key.size());
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "";
}

std::string OfferedFileName(const std::vector<std::string> &headers,
                            const std::string &url) {
  const std::string disposition =
      HeaderValue(LastResponseHeaders(headers), "Content-Disposition");
  std::string extended = Parameter(disposition, "filename*");
  if (!extended.empty()) {
    const size_t quote = extended.find("''");
    if (quote != std::string::npos)
      extended = extended.substr(quote + 2);
    return PercentDecode(extended);
  }
  const std::string plain = Parameter(disposition, "filename");
  if (!plain.empty())
    return plain;
  const std::optional<ParsedUrl> parsed = ParseUrl(url);
  if (!parsed)
    return "";
  const std::string &path = parsed->path;
  return PercentDecode(path.substr(path.rfind('/') + 1));
}

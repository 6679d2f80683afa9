#include "net/response_headers.h"

#include <cctype>
#include <optional>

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

} // namespace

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
      // Whitespace around a field value is no part of it.
      const size_t start = line.find_first_not_of(" \t", key.size());
      if (start == std::string::npos)
        return "";
      return line.substr(start, line.find_last_not_of(" \t") + 1 - start);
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

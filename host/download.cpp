#include "download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <vector>

#include "progress.h"

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string text) {
  for (char &c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The header lines of the last response (after any redirects).
std::vector<std::string> LastResponse(const std::vector<std::string> &lines) {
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

int Hex(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

std::string PercentDecode(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 &&
        Hex(text[i + 2]) >= 0) {
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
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

int64_t ContentLength(const std::vector<std::string> &lines) {
  const std::string value = HeaderValue(lines, "Content-Length");
  if (value.empty() ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::stoll(value);
}

} // namespace

std::string SafeFileName(const std::string &name) {
  std::string base = name.substr(name.find_last_of("/\\") + 1);
  std::string clean;
  for (unsigned char c : base) {
    if (c >= 0x20 && c != 0x7F)
      clean += static_cast<char>(c);
  }
  while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) {
    clean.pop_back();
  }
  while (!clean.empty() && clean.front() == ' ')
    clean.erase(0, 1);
  if (clean.size() > 200)
    clean.resize(200);
  if (clean.empty() || clean == "." || clean == "..")
    return "download";
  return clean;
}

std::string OfferedFileName(const std::vector<std::string> &headers,
                            const std::string &url) {
  const std::string disposition =
      HeaderValue(LastResponse(headers), "Content-Disposition");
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
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = path.find("://");
  const size_t slash =
      path.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  path = slash == std::string::npos ? "" : path.substr(slash);
  return PercentDecode(path.substr(path.rfind('/') + 1));
}

DownloadResult DownloadFile(HttpClient &client, const std::string &url,
                            const fs::path &outDir, bool progressBar) {
  DownloadResult result;
  const HttpResponse head = client.Head(url);
  const std::vector<std::string> offered = head.ok && head.status < 400
                                               ? LastResponse(head.headers)
                                               : std::vector<std::string>();
  const std::string name = SafeFileName(OfferedFileName(
      offered, head.effectiveUrl.empty() ? url : head.effectiveUrl));
  const int64_t expected = ContentLength(offered);
  const fs::path final = outDir / name;
  const fs::path part = outDir / (name + ".part");

  std::error_code error;
  int64_t have = fs::is_regular_file(part, error)
                     ? static_cast<int64_t>(fs::file_size(part, error))
                     : 0;
  if (error || (expected >= 0 && have > expected))
    have = 0;

  int fd = -1;
  bool started = false;
  int64_t written = 0; // bytes of the .part file, the pending ones counted
  int64_t base = 0;    // of them, bytes that came before this transfer
  long refused = 0;    // an HTTP status that carried no file
  std::string writeError;
  ProgressBar bar(name, have);
  // libcurl hands the body over 16 KiB at a time; gathered into larger
  // writes, a gigabyte costs a thousand system calls rather than 65536.
  constexpr size_t kWriteSize = 1024 * 1024;
  std::vector<char> pending;
  const auto flush = [&] {
    size_t done = 0;
    while (done < pending.size()) {
      const ssize_t n = write(fd, pending.data() + done, pending.size() - done);
      if (n <= 0) {
        writeError = "cannot write " + part.string();
        return false;
      }
      done += static_cast<size_t>(n);
    }
    pending.clear();
    return true;
  };
  const BodySink sink = [&](long status, const char *data, size_t size) {
    if (!started) {
      started = true;
      if (status >= 300) {
        refused = status;
        return false;
      }
      // 206 continues the part; anything else starts it over.
      const bool resume = status == 206 && have > 0;
      fd = open(part.c_str(),
                O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                    (resume ? O_APPEND : O_TRUNC),
                0644);
      if (fd < 0) {
        writeError = "cannot write " + part.string();
        return false;
      }
      base = written = resume ? have : 0;
      pending.reserve(kWriteSize);
    }
    pending.insert(pending.end(), data, data + size);
    written += static_cast<int64_t>(size);
    return pending.size() < kWriteSize || flush();
  };
  const ProgressFn progress = [&](int64_t, int64_t total) {
    bar.Update(written, total > 0 ? base + total : expected);
  };

  const bool complete = expected > 0 && have == expected;
  HttpResponse response;
  if (!complete) {
    response =
        client.Fetch(url, sink, have, progressBar ? progress : ProgressFn());
    // What arrived is kept, also from a transfer cut short: a later run
    // resumes after it.
    if (fd >= 0 && writeError.empty())
      flush();
    if (fd >= 0 && close(fd) != 0 && writeError.empty()) {
      writeError = "cannot write " + part.string();
    }
  }
  if (progressBar && started)
    bar.Finish(written, expected);

  result.file = part;
  result.size = complete ? have : written;
  if (!complete) {
    if (!writeError.empty()) {
      result.error = writeError;
    } else if (refused != 0 || (response.ok && response.status >= 300)) {
      result.error =
          "HTTP status " + std::to_string(refused ? refused : response.status);
    } else if (!response.ok) {
      result.error = "download interrupted: " + response.error;
    } else if (!started && expected != 0) {
      result.error = "the server sent no file";
    } else if (expected >= 0 && written != expected) {
      result.error = "the file arrived incomplete (" + std::to_string(written) +
                     " of " + std::to_string(expected) + " bytes)";
    }
    if (!started && result.error.empty()) {
      // An empty file: nothing was written, so make it.
      const int empty =
          open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
      if (empty >= 0)
        close(empty);
    }
  }
  if (!result.error.empty()) {
    if (fs::exists(part, error)) {
      result.error += "; the partial file is kept as " + part.string();
    }
    return result;
  }
  fs::rename(part, final, error);
  if (error) {
    result.error = "cannot rename " + part.string() + ": " + error.message();
    return result;
  }
  result.ok = true;
  result.file = final;
  return result;
}

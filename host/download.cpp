#include "download.h"

#include <unistd.h>

#include <vector>

#include "file_names.h"
#include "part_file.h"
#include "progress.h"

namespace fs = std::filesystem;

namespace {

// The announced length, or -1 when there is none or it is no number this
// host can count to.
int64_t ContentLength(const std::vector<std::string> &lines) {
  const std::string value = HeaderValue(lines, "Content-Length");
  if (value.empty() || value.size() > 18 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::stoll(value);
}

bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

using Outcome = DownloadResult::Outcome;

} // namespace

DownloadResult DownloadFile(HttpClient &client, const std::string &url,
                            const fs::path &outDir,
                            const DownloadOptions &options) {
  DownloadResult result;
  const HttpResponse head = client.Head(url);
  if (head.refused) {
    result.outcome = Outcome::kRefused;
    result.error = head.error;
    return result;
  }
  const std::vector<std::string> offered =
      head.ok && head.status < 400 ? LastResponseHeaders(head.headers)
                                   : std::vector<std::string>();
  const std::string name = SafeFileName(OfferedFileName(
      offered, head.effectiveUrl.empty() ? url : head.effectiveUrl));
  const int64_t expected = ContentLength(offered);

  PartFile part;
  switch (part.Take(outDir, name, expected, options.overwrite)) {
  case PartFile::Claim::kAlreadyThere:
    result.outcome = Outcome::kAlreadyThere;
    result.file = part.file();
    result.size = expected;
    return result;
  case PartFile::Claim::kFailed:
    result.outcome = Outcome::kLocalWrite;
    result.error = part.error();
    return result;
  case PartFile::Claim::kTaken:
    break;
  }
  const int fd = part.fd();
  int64_t have = part.sizeWhenTaken();
  if (expected >= 0 && have > expected)
    have = 0;

  bool started = false;
  int64_t written = 0; // bytes of the .part file, the pending ones counted
  int64_t base = 0;    // of them, bytes that came before this transfer
  long refused = 0;    // an HTTP status that carried no file
  std::string writeError;
  const std::string writeFailed = "cannot write " + part.path().string();
  ProgressBar bar(part.path().stem().string(), have);
  // libcurl hands the body over 16 KiB at a time; gathered into larger
  // writes, a gigabyte costs a thousand system calls rather than 65536.
  constexpr size_t kWriteSize = 1024 * 1024;
  std::vector<char> pending;
  const auto flush = [&] {
    if (!WriteAll(fd, pending.data(), pending.size())) {
      writeError = writeFailed;
      return false;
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
      base = status == 206 ? have : 0;
      if ((base == 0 && ftruncate(fd, 0) != 0) ||
          lseek(fd, base, SEEK_SET) != base) {
        writeError = writeFailed;
        return false;
      }
      written = base;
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
    response = client.Fetch(url, sink, have,
                            options.progressBar ? progress : ProgressFn());
    // What arrived is kept, also from a transfer cut short: a later run
    // resumes after it.
    if (started && writeError.empty())
      flush();
  }
  if (options.progressBar && started)
    bar.Finish(written, expected);

  result.file = part.path();
  result.size = complete ? have : written;
  if (!complete) {
    if (!writeError.empty()) {
      result.outcome = Outcome::kLocalWrite;
      result.error = writeError;
    } else if (response.refused) {
      result.outcome = Outcome::kRefused;
      result.error = response.error;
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
    } else if (!started && ftruncate(fd, 0) != 0) {
      // An empty file: nothing came to start the part over.
      result.outcome = Outcome::kLocalWrite;
      result.error = writeFailed;
    }
  }
  if (!result.error.empty()) {
    if (result.outcome == Outcome::kRefused) {
      part.Release();
      result.file.clear();
      return result;
    }
    // A part made by this run and still empty goes; any other is kept.
    part.Release();
    std::error_code error;
    if (fs::exists(result.file, error)) {
      result.error += "; the partial file is kept as " + result.file.string();
    } else {
      result.file.clear();
    }
    return result;
  }
  if (!part.Place()) {
    result.outcome = Outcome::kLocalWrite;
    result.error = part.error();
    return result;
  }
  result.outcome = Outcome::kSaved;
  result.file = part.file();
  return result;
}

// Fetching a resolved file into the output directory.
#ifndef PLGHOST_DOWNLOAD_H
#define PLGHOST_DOWNLOAD_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "net/http_client.h"
#include "net/retry_policy.h"

constexpr int kDefaultSegments = 4;
constexpr int kMaxSegments = 16;
constexpr int64_t kDefaultMinSegment = 4 << 20;

// How a file is downloaded: plain values, as the options set them, so that
// a layer above holds them whole and passes them on.
struct DownloadSettings {
  bool progressBar = false;
  bool overwrite = false; // replace a file of the same name on purpose
  bool verbose = false;   // say why each further connection was given up
  RetryPolicy retry;
  // Connections at once for a file whose server answers ranges and that
  // is at least twice minSegment long; it is shared out in pieces of at
  // least minSegment, and only near its end split finer.
  int segments = kDefaultSegments;
  int64_t minSegment = kDefaultMinSegment;
  int64_t limitRate = 0; // bytes a second over all connections; 0: none
};

// The settings of one download, and where it tells what it does.
struct DownloadOptions : DownloadSettings {
  // One line for the terminal (a retry and why); may be empty.
  std::function<void(const std::string &)> say;
  // Where the bytes are, about ten times a second while they arrive: the
  // file's name (without ".part"), the bytes there, the size (-1: not
  // known); may be empty.
  std::function<void(const std::string &name, int64_t received, int64_t total)>
      progress;
};

struct DownloadResult {
  enum class Outcome {
    kSaved,
    kAlreadyThere, // a file of the name and size was there: nothing fetched
    kNetwork,      // the transfer failed or the server refused the file
    kLocalWrite,   // the output folder could not be written
    kRefused,      // an address on the way was not http or https
    kExpired,      // the direct link stopped working while resuming
    kStopped,      // a stop signal came
  };
  Outcome outcome = Outcome::kNetwork;
  std::string error;
  std::filesystem::path file; // the complete file, or the kept ".part"
  int64_t size = 0;
  int transferRetries = 0; // transfers tried again after a cut or "later"
  int segments = 0;        // the most connections that fetched at once

  bool ok() const {
    return outcome == Outcome::kSaved || outcome == Outcome::kAlreadyThere;
  }
};

// What a HEAD request of url tells before the file is fetched. HEAD only
// names the file and hints at its size: many servers refuse it or answer
// it otherwise than GET.
struct OfferedFile {
  std::string name;    // made safe: the name to save the file under
  int64_t size = -1;   // announced; -1 when not
  std::string url;     // where the request ended, after redirects
  std::string refusal; // why an address on the way was refused
};
OfferedFile AskForFile(HttpClient &client, const std::string &url);

// Downloads url with client (and so with its cookies) into outDir: into a
// locked "<name>.part", put in place as "<name>" once every byte the
// server announced is there, never over an existing file (unless
// options.overwrite): the next free name "<name>.1.ext", ... is used. The
// name comes from Content-Disposition or the URL's path, made safe.
//
// The first request asks for "bytes=0-" (when more than one segment is
// allowed, or a record of the part exists); a 206 with a size of at least
// twice options.minSegment shares the file out at once in equal pieces
// over up to options.segments connections of the same session, each
// writing its range in place; a connection that is through takes the
// largest range no one fetches, or the second half of the largest one in
// progress (span_plan.h says when). A further connection that the server
// refuses, or answers with the whole file of the same version, is given
// up, and the others go on.
//
// A part is resumed, in this run and in later ones, only while the server
// still offers the same file: its control file ("<name>.part.ctl") keeps
// the size and validators of the first answer and the spans that are
// written; every answer's size, ETag and Last-Modified are compared with
// them, every request after the first asks with If-Range, and the joins of
// answers are compared byte for byte (overlap_checks.h). A file found
// changed is fetched again from the start, as it is now, with a line to
// say so (at most twice a run). A file is put in place only when every
// byte is recorded as written and every comparison agreed. Cut and
// stalled transfers, and statuses that say "later", are retried as
// options.retry says, each connection on its own; a try that brought
// 64 KiB or more starts the count afresh and is followed at once. When
// writing fails (a full disk), the spans written so far are recorded,
// giving back part of the part's room if the record needs it; a part
// that cannot be recorded is removed.
DownloadResult DownloadFile(HttpClient &client, const std::string &url,
                            const std::filesystem::path &outDir,
                            const DownloadOptions &options);

// A Content-Range value "bytes FIRST-LAST/TOTAL" ("*" for an unknown total:
// -1), or "bytes */TOTAL" (first -1). Nothing when it is not one.
struct ContentRange {
  int64_t first = -1;
  int64_t last = -1;
  int64_t total = -1;
  bool operator==(const ContentRange &) const = default;
};
std::optional<ContentRange> ParseContentRange(const std::string &value);

#endif

// The request handlers of the simulated services, one file each, and what
// they share.
#ifndef PLG_SIM_SERVICES_H
#define PLG_SIM_SERVICES_H

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "captcha_image.h"

#include "files.h"
#include "hosts.h"
#include "sessions.h"

// Ways the simulated network can misbehave, for testing a host's handling.
enum class Fault {
  kNone,
  kTruncateDownloads, // downloads announce their whole length, end halfway
  kStallDownloads,    // downloads send half, then nothing until the end
  kError500,          // every page answers 500 Internal Server Error
  kRedirectLoop,      // every page redirects to itself
  kBadCaptcha,        // captcha images are an HTML page, not an image
  kSameName,          // every download is offered as "same.bin", slowly
  kSlowDownloads,     // downloads sent slowly: 32 KiB every 20 ms
  kFlakyDownloads,    // the first three GETs of each file are cut halfway
  kIgnoreRange,       // Range ignored (200, whole file); first GET cut
  kWrongRange,        // 206 from 1000 bytes before the asked start; first
                      // GET cut
  kExpiringLinks,     // a permission is good for one GET; first GET cut
  kBusy503,           // each path's first request: 503, Retry-After: 1
  kNoHead,            // HEAD answered 405
  kHeadSize,          // HEAD announces 1000 bytes more than GET sends
  kGzipBomb,          // pages: a little gzip that expands to 2 GiB
  kEndlessPage,       // pages: chunks of 1 MiB without end
  kStallPages,        // pages: nothing at all, until the end
  kHugeCaptcha,       // captcha images of more than 4 MiB
  kHugePixels,        // captcha images declaring 65535x32767 pixels
  kPgmCaptcha,        // captcha images that are 16-bit binary PGMs
  kFrameBomb,         // captcha GIFs of a 1x1 screen, a 20000x20000 frame
  kTwoConnections,    // a third GET of a file in flight at once: 503; slow
  kIgnoreRangeSecond, // each file's second GET: 200, whole file, any Range
  kCutSecond,         // each file's second GET cut halfway
  // A file replaced under its downloads: each file's first GET is cut
  // halfway, and once it ends the file is a changed one of the same size.
  kChangeMidway,      // validators ETag and Last-Modified, If-Range honoured
  kChangeMidwayDated, // Last-Modified only, If-Range ignored
  kChangeMidwayBare,  // no validators, every Range answered
  kChangeAlways,      // as change-midway, but every GET: a new version each
  kCutOften,          // every GET cut after 256 KiB to 3 MiB of body
  kCutFromStart,      // every GET: 200 from the first byte, cut halfway
  kSizeless,          // no size but in ranges: HEAD 405; a GET without
                      // Range: 200 chunked, cut halfway; with Range: 206
                      // of at most 1 MiB of it
};

// How often each key (a path, a file) was asked for: the faults that
// misbehave only on the first requests count here. Also the places of a
// key that answers under way hold, for the faults that allow only a few.
class RequestCounts {
public:
  // The number of earlier calls with key.
  int Next(const std::string &key) {
    std::lock_guard lock(mutex_);
    return counts_[key]++;
  }
  // Takes one of key's `most` places; false when all are taken.
  bool Take(const std::string &key, int most) {
    std::lock_guard lock(mutex_);
    int &taken = taken_[key];
    if (taken >= most)
      return false;
    ++taken;
    return true;
  }
  void Give(const std::string &key) {
    std::lock_guard lock(mutex_);
    --taken_[key];
  }

private:
  std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::map<std::string, int> taken_;
};

// The version each file is at, for the faults that change files: 0, the
// file as it is on disk, until Change.
class FileVersions {
public:
  int Current(const std::string &key) {
    std::lock_guard lock(mutex_);
    const auto it = versions_.find(key);
    return it == versions_.end() ? 0 : it->second;
  }
  // Moves key past version `from`; once for each version, so that a second
  // ending of the same answer changes nothing more.
  void Change(const std::string &key, int from = 0) {
    std::lock_guard lock(mutex_);
    int &version = versions_[key];
    version = std::max(version, from + 1);
  }

private:
  std::mutex mutex_;
  std::map<std::string, int> versions_;
};

struct Faults {
  Fault fault = Fault::kNone;
  // Bytes a second that each download answer's body may take; 0: no limit.
  std::uint64_t rateLimit = 0;
  // How captchas are drawn (not a fault, but set with them for every page).
  CaptchaStyle captchaStyle = CaptchaStyle::kBitmap;
  std::shared_ptr<RequestCounts> counts = std::make_shared<RequestCounts>();
  std::shared_ptr<FileVersions> versions = std::make_shared<FileVersions>();
  // Set when the server shuts down, so that stalled answers end.
  const std::atomic<bool> *stopping = nullptr;
};

// Waits until the server shuts down, or for a minute at most.
void Stall(const Faults &faults);

struct SimState {
  const FileSet &files;
  SessionStore &sessions;
  Faults faults;
};

void ServeTessivo(const httplib::Request &request, httplib::Response &response,
                  SimState &state, const HostInfo &host);
void ServeKalvora(const httplib::Request &request, httplib::Response &response,
                  SimState &state, const HostInfo &host);
void ServeDurmelle(const httplib::Request &request, httplib::Response &response,
                   SimState &state, const HostInfo &host);
// GET and HEAD of /get/<id>/<name> on the download hosts.
void ServeDownload(const httplib::Request &request, httplib::Response &response,
                   SimState &state, const HostInfo &host);

// The session of the request's "sid" cookie, or a new one whose cookie the
// response sets for the whole of the host's domain.
std::string JoinSession(const httplib::Request &request,
                        httplib::Response &response, SimState &state,
                        const HostInfo &host);

// The id after prefix in the request's path, when the path is prefix and
// one more segment; empty otherwise.
std::string PathId(const httplib::Request &request, std::string_view prefix);

// A fresh seed for a captcha picture's noise.
std::uint64_t CaptchaSeed();

// The direct link of a file that a session of host's service may fetch.
std::string DirectLink(const HostInfo &host, const std::string &id);

#endif

// What a download may do: how many connections, how fast, what it tells.
#ifndef PLGHOST_DOWNLOAD_OPTIONS_H
#define PLGHOST_DOWNLOAD_OPTIONS_H

#include <cstdint>
#include <functional>
#include <string>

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

#endif

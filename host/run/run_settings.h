// How links are run: the retries, the download or its hand-off, and where
// each link tells what it does.
#ifndef PLGHOST_RUN_SETTINGS_H
#define PLGHOST_RUN_SETTINGS_H

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "download/aria2_rpc.h"
#include "download/download_options.h"
#include "run/aria2_pool.h"

struct RunSettings {
  int retries = 3;
  // get and serve: how the resolved file is downloaded; resolve: none is.
  std::optional<DownloadSettings> download;
  std::filesystem::path outputDir = ".";
  // get: aria2 downloads the resolved links instead, with download's
  // progress bar and overwrite.
  std::optional<Aria2Settings> aria2;
  // serve: its daemons download the resolved links instead; the link is
  // followed there under aria2Key, aria2Listener told what is seen of it.
  Aria2Pool *aria2Pool = nullptr;
  int64_t aria2Key = 0;
  Aria2Pool::Listener aria2Listener;
  // Told the daemon and GID before each addUri: kept, they find the
  // download again after the process ends during the call.
  std::function<void(const Aria2Pool::Handed &)> aria2Placing;
  std::mutex *logMutex = nullptr; // guards lines on stderr
  // Where the download is, as DownloadOptions::progress (serve: to its
  // queue); may be empty.
  std::function<void(const std::string &name, int64_t received, int64_t total)>
      progress;
  // Set, it stops this link alone as a stop signal stops them all.
  const std::atomic<bool> *stop = nullptr;
  // Whether a page not recognised is told with "rerun with --debug": not
  // where no --debug is taken.
  bool debugHint = true;
};

#endif

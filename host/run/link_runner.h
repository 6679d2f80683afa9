// One link from start to end: its plug-in, the captcha retries, and for
// `get` the download (or its hand-off to aria2).
#ifndef PLGHOST_LINK_RUNNER_H
#define PLGHOST_LINK_RUNNER_H

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/exit_codes.h"
#include "download/aria2_rpc.h"
#include "download/download.h"
#include "plugin/plugin_registry.h"

struct LinkResult {
  std::string link;
  std::string plugin;
  // resolved, downloaded, already_there, not_found, deleted, busy, ...
  std::string status;
  std::string message; // for people; empty on success
  std::string direct;
  std::optional<long> number;
  std::string redirect;
  std::string file; // get: the saved file (or the kept ".part")
  int64_t size = -1;
  int attempts = 0;        // calls of the plug-in: 1 + the new captchas
  int resolves = 0;        // 2 when an expired direct link was resolved again
  int transferRetries = 0; // the download's transfers tried again
  int segments = 0;        // get: the most connections that fetched at once
  std::string aria2Gid;    // the download aria2 took over
  ExitCode exitCode = kExitOk;
};

struct RunSettings {
  int retries = 3;
  // get and serve: how the resolved file is downloaded; resolve: none is.
  std::optional<DownloadSettings> download;
  std::filesystem::path outputDir = ".";
  // get: aria2 downloads the resolved links instead, with download's
  // progress bar and overwrite.
  std::optional<Aria2Settings> aria2;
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

LinkResult RunLink(const PluginRegistry &registry, const std::string &link,
                   const RunSettings &settings);

#endif

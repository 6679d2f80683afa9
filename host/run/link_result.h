// What became of one link: what get and resolve print, serve keeps, and
// the JSON output gives.
#ifndef PLGHOST_LINK_RESULT_H
#define PLGHOST_LINK_RESULT_H

#include <cstdint>
#include <optional>
#include <string>

#include "core/exit_codes.h"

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
  std::string aria2Daemon; // serve: the daemon that took it, as shown
  ExitCode exitCode = kExitOk;
};

#endif

// A link as serve's queue holds it: its lasting part, what it has while a
// runner has it, and the object that the API and the events show of it.
#ifndef PLGHOST_QUEUE_LINK_H
#define PLGHOST_QUEUE_LINK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "plugin/plugin_session.h"
#include "run/aria2_pool.h"
#include "web/queue_store.h"

// What a link has only while a runner has it.
struct LinkRun {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> stop{false};
  double speed = 0;
  Clock::time_point told, saved, speedSince;
  int64_t speedFrom = 0;
  int64_t captchaId = 0; // 0: none waits
  std::string captchaImage, captchaType;
  std::optional<std::string> answer;
  bool codeGiven = false; // a code from the page, not yet followed by bytes
  bool rejected = false;  // the waiting captcha follows such a code
};

struct QueuedLink {
  StoredLink stored;
  const PluginSession *plugin = nullptr; // null: no plug-in for it
  std::unique_ptr<LinkRun> run;
  bool removed = false;
  bool removeFile = false;
  // Of a link an aria2 daemon has: its speed.
  int64_t daemonSpeed = 0;
  // Why the link is run again, for the page; empty: it is not.
  std::string message;
  // Resolved again after its direct link expired on a daemon, or the
  // daemon forgot it: a second time fails it.
  int resolvedAgain = 0;
  // What its daemon told before the runner let go of it, taken up then.
  std::optional<Aria2Seen> early;
};

// The link object of the API; ownsFile: whether its file on disk is its
// own to remove.
nlohmann::json LinkJson(const QueuedLink &link, bool ownsFile);

// JSON as the events carry it: text that is not UTF-8 never ends a page's
// stream.
std::string JsonText(const nlohmann::json &j);

#endif

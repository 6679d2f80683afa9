// The queue of plghost serve: links kept in the store, run by the same
// link runner as `get` (a few at once, one at a time per plug-in), their
// captchas asked in the browser, every change told through the events.
#ifndef PLGHOST_QUEUE_H
#define PLGHOST_QUEUE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/link_runner.h"
#include "core/plugin_registry.h"
#include "web/events.h"
#include "web/queue_store.h"

// The most links one request may add.
constexpr size_t kMaxLinksAdded = 1000;

class Queue {
public:
  // How long a captcha waits in the page before its link fails.
  static constexpr std::chrono::seconds kCaptchaWait{600};

  // Links that were under way when the store was last left go back to the
  // queue. run is what each link is run with (outputDir included).
  Queue(QueueStore &store, const PluginRegistry &registry, RunSettings run,
        int jobs, EventHub &events);
  ~Queue();
  Queue(const Queue &) = delete;
  Queue &operator=(const Queue &) = delete;

  // Starts the runners; Stop stops every link (they go back to the queue
  // for the next start) and waits for the runners.
  void Start();
  void Stop();

  // Each as the API answers: a link object, or nothing for an unknown id.
  nlohmann::json List();
  std::optional<nlohmann::json> Get(int64_t id);
  // Adds the links (blank ones skipped); every one must be an http or https
  // link, or nothing is added and invalid names those that are not.
  std::vector<nlohmann::json> Add(const std::vector<std::string> &urls,
                                  std::vector<std::string> &invalid);

  enum class Change { kDone, kUnknown, kRefused };
  Change Retry(int64_t id, nlohmann::json &link);
  Change Pause(int64_t id, nlohmann::json &link);
  Change Resume(int64_t id, nlohmann::json &link);
  // Stops and forgets the link; withFile: its file in the output folder
  // goes too (the finished one, or the part and its control file).
  bool Remove(int64_t id, bool withFile);

  // The waiting captcha's image and its content type.
  std::optional<std::pair<std::string, std::string>> CaptchaImage(int64_t id);
  // kRefused: that captcha no longer waits.
  Change AnswerCaptcha(int64_t id, int64_t captchaId, const std::string &code);
  // The finished file of a link that is done.
  std::optional<std::filesystem::path> FinishedFile(int64_t id);

  // A listener of the events whose first ones are every link's.
  std::shared_ptr<EventHub::Listener> Listen();

  // CaptchaSettings::ask: the code for the captcha of the link that the
  // plug-in runs, from the page; blocks that link's runner only.
  std::optional<std::string> AskInPage(const std::string &pluginName,
                                       const std::string &imagePath,
                                       std::string &error);

private:
  using Clock = std::chrono::steady_clock;
  struct Link {
    StoredLink stored;
    const PluginSession *plugin = nullptr; // null: no plug-in for it
    bool running = false;
    bool removed = false;
    bool removeFile = false;
    std::shared_ptr<std::atomic<bool>> stop;
    double speed = 0;
    Clock::time_point told, saved, speedSince;
    int64_t speedFrom = 0;
    int64_t captchaId = 0; // 0: none waits
    std::string captchaImage, captchaType;
    std::optional<std::string> answer;
  };

  void Runner();
  void Progress(const std::shared_ptr<Link> &link, const std::string &name,
                int64_t received, int64_t total);
  void Finished(Link &link, const LinkResult &result);
  std::shared_ptr<Link> Find(int64_t id);
  std::shared_ptr<Link> NextToRun();
  // Saves the link and tells the pages.
  void Changed(Link &link);
  void Save(Link &link);
  void Tell(Link &link);
  void RemoveFiles(const StoredLink &link);
  nlohmann::json Json(const Link &link) const;
  bool Active(const Link &link) const;

  QueueStore &store_;
  const PluginRegistry &registry_;
  RunSettings run_;
  int jobs_;
  EventHub &events_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Link>> links_; // in the queue's order
  std::set<const PluginSession *> busy_;
  int64_t captchas_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> runners_;
};

#endif

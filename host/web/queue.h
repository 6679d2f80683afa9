// The queue of plghost serve: links kept in the store, run by the same
// link runner as `get` (a few at once, one at a time per plug-in), their
// captchas asked in the browser, every change told through the events.
// The class is spread by job: queue.cpp (setup, runners, the output
// folder's files), queue_list.cpp (pages of the list, adding),
// queue_actions.cpp (retry, pause, resume, removal), queue_captcha.cpp,
// queue_daemons.cpp (the links aria2 daemons download).
#ifndef PLGHOST_QUEUE_H
#define PLGHOST_QUEUE_H

#include <array>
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
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/plugin_registry.h"
#include "run/link_result.h"
#include "run/run_settings.h"
#include "web/events.h"
#include "web/link_actions.h"
#include "web/queue_link.h"
#include "web/queue_store.h"

// The most links one request may add.
constexpr size_t kMaxLinksAdded = 1000;
// The most links of one page of the list.
constexpr size_t kMaxPageLinks = 1000;

// Which links a page of the list shows.
struct ListFilter {
  size_t offset = 0;
  size_t limit = 100;
  uint8_t states = 0; // bit 1 << LinkState of each state shown; 0: all
  std::string text;   // a part of the url or the file name, in any case
};

class Queue {
public:
  // How long a captcha waits in the page before its link fails.
  static constexpr std::chrono::seconds kCaptchaWait{600};

  // Links that were under way when the store was last left go back to the
  // queue. run is what each link is run with (outputDir included); up to
  // jobs links run at once, not counting those waiting for a code.
  Queue(QueueStore &store, const PluginRegistry &registry, RunSettings run,
        int jobs, EventHub &events);
  ~Queue();
  Queue(const Queue &) = delete;
  Queue &operator=(const Queue &) = delete;

  // Starts the runners; Stop stops every link (they go back to the queue
  // for the next start) and waits for the runners.
  void Start();
  void Stop();

  // As the API answers them: a page of the list with the counts; a link
  // object, or nothing for an unknown id. Add, Remove and Clear throw
  // std::runtime_error, with nothing changed, where the store refuses
  // them; a change of a link's state is kept in memory then, and stored
  // later.
  nlohmann::json List(const ListFilter &filter);
  std::optional<nlohmann::json> Get(int64_t id);
  // Adds the links (blank ones skipped); when any is refused, nothing is
  // added, invalid names each refused one as given, and error says why the
  // first was.
  std::vector<nlohmann::json> Add(const std::vector<std::string> &urls,
                                  std::vector<std::string> &invalid,
                                  std::string &error);

  enum class Change { kDone, kUnknown, kRefused };
  // kRefused: the link's state does not allow the action; link: the link
  // as the action left it.
  Change Take(int64_t id, LinkAction action, nlohmann::json &link);
  // Stops and forgets the link; withFile: its file in the output folder
  // goes too (the finished one, or the part and its control file), unless
  // another link names it.
  bool Remove(int64_t id, bool withFile);
  // Forgets every done link, keeping their files; how many.
  size_t Clear();

  // The waiting captcha's image and its content type.
  std::optional<std::pair<std::string, std::string>> CaptchaImage(int64_t id);
  // kRefused: that captcha no longer waits.
  Change AnswerCaptcha(int64_t id, int64_t captchaId, const std::string &code);
  // The finished file of a link that is done.
  std::optional<std::filesystem::path> FinishedFile(int64_t id);

  // CaptchaSettings::ask: the code for the captcha of the link that the
  // plug-in runs, from the page; blocks that link's runner only, and the
  // link gives up its slot while it waits.
  std::optional<std::string> AskInPage(const std::string &pluginName,
                                       const std::string &imagePath,
                                       std::string &error);

private:
  using Clock = std::chrono::steady_clock;
  using Run = LinkRun;
  using Link = QueuedLink;
  using LinkPtr = std::shared_ptr<Link>;

  void Runner();
  // Whether the link the runner found may go: a daemon has room for it.
  bool RoomOnDaemons();
  // queue_daemons.cpp: what the daemons tell of the links they have.
  Aria2Pool::Listener Listener(const LinkPtr &link);
  void Heard(const LinkPtr &link, const Aria2Seen &seen);
  void Apply(Link &link, const Aria2Seen &seen);
  // Back to be resolved again, with message for the page.
  void RunAgain(Link &link, const std::string &message);
  // Its download on its daemon stops and goes; the link forgets it.
  void LetGoOfDaemon(Link &link);
  // Follows the downloads the daemons had when the queue was last left.
  void AttachToDaemons();
  nlohmann::json Daemons() const;
  void Progress(const LinkPtr &link, const std::string &name, int64_t received,
                int64_t total);
  void Finished(Link &link, const LinkResult &result);
  // links_ is in the order of ids.
  std::vector<LinkPtr>::iterator Position(int64_t id);
  LinkPtr Find(int64_t id);
  LinkPtr NextToRun();
  void SetState(Link &link, LinkState state);
  void SetFile(Link &link, const std::string &name);
  // The links that name a file of that name.
  uint32_t &Naming(const std::string &name);
  void Unname(const std::string &file);
  // Takes a link out of links_' bookkeeping (counts, names).
  void Forget(Link &link);
  void PublishCounts();
  nlohmann::json Counts() const;
  // Saves the link and tells the pages.
  void Changed(Link &link);
  // Stores the link's state; where the store fails, it keeps it in
  // unsaved_ for the next save of any link to store.
  void Save(Link &link);
  void StoreUnsaved();
  void Tell(Link &link);
  void RemoveFiles(const StoredLink &link);
  bool OwnsFile(const Link &link) const;
  nlohmann::json Json(const Link &link) const;

  QueueStore &store_;
  const PluginRegistry &registry_;
  RunSettings run_;
  int jobs_;
  EventHub &events_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LinkPtr> links_;  // in the queue's order
  std::vector<LinkPtr> active_; // those a runner has
  std::array<size_t, kLinkStates> counts_{};
  // By the hash of a name: a collision only keeps a file that could go.
  std::unordered_map<size_t, uint32_t> names_;
  int64_t firstQueued_ = 0; // no link before this id is queued
  int working_ = 0;         // links run that do not wait for a code
  std::set<const PluginSession *> busy_;
  int64_t captchas_ = 0;
  // Ids of links whose state the store lacks, and why (empty: it has all).
  std::set<int64_t> unsaved_;
  std::string storeError_;

  bool stopping_ = false;
  std::vector<std::thread> runners_;
};

#endif

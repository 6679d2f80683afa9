#include "web/queue.h"

#include <algorithm>
#include <functional>

#include "core/error_line.h"
#include "core/file_names.h"
#include "core/file_writes.h"
#include "core/printable.h"
#include "core/stop_signal.h"
#include "run/batch.h"

namespace fs = std::filesystem;

namespace {

// Progress goes to the pages at most this often per link, to the store
// at most once a second.
constexpr auto kTellEvery = std::chrono::milliseconds(500);
constexpr auto kSaveEvery = std::chrono::seconds(1);

// The name of a file the runner wrote, without a ".part" it still has.
std::string NameOf(const std::string &file) {
  std::string name = fs::path(file).filename().string();
  const std::string part = ".part";
  // The name must be longer than the suffix, so a file called just ".part" keeps its name;
  // "film.mkv.part" becomes "film.mkv".
  if (name.size() > part.size() &&
      name.compare(name.size() - part.size(), part.size(), part) == 0) {
    name.resize(name.size() - part.size());
  }
  return name;
}

} // namespace

Queue::Queue(QueueStore &store, const PluginRegistry &registry, RunSettings run,
             int jobs, EventHub &events)
    : store_(store), registry_(registry), run_(std::move(run)),
      jobs_(std::max(1, jobs)), events_(events) {
  // serve takes no --debug: its pages are not kept.
  run_.debugHint = false;
  store_.Requeue(run_.aria2Pool != nullptr);
  std::vector<StoredLink> stored = store_.All();
  links_.reserve(stored.size());
  for (StoredLink &s : stored) {
    auto link = std::make_shared<Link>();
    link->stored = std::move(s);
    link->plugin = registry_.ForLink(link->stored.url);
    link->stored.plugin = link->plugin ? link->plugin->name() : "";
    ++counts_[static_cast<size_t>(link->stored.state)];
    if (!link->stored.file.empty())
      ++Naming(link->stored.file);
    links_.push_back(std::move(link));
  }
  // The lookups by id need links_ in the order of ids, which is the
  // queue's: ids and positions both grow with each link added.
  std::stable_sort(links_.begin(), links_.end(),
                   [](const LinkPtr &a, const LinkPtr &b) {
                     return a->stored.id < b->stored.id;
                   });
  AttachToDaemons();
  PublishCounts();
}

Queue::~Queue() {
  Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  StoreUnsaved();
  if (unsaved_.size() == 1) {
    ErrorLine("plghost: 1 link is stored as it was before the store failed");
  } else if (!unsaved_.empty()) {
    ErrorLine("plghost: ", unsaved_.size(),
              " links are stored as they were before the store failed");
  }
}

void Queue::Start() {
  if (run_.aria2Pool)
    run_.aria2Pool->Start();
  // A link waiting for a code keeps its runner but not its slot: one
  // runner more for each plug-in, as each has at most one link at a time.
  const size_t runners = jobs_ + registry_.plugins().size();
  for (size_t i = 0; i < runners; ++i)
    runners_.emplace_back([this] { Runner(); });
}

void Queue::Stop() {
  // Its followers tell the links under the queue's lock: they go first.
  if (run_.aria2Pool)
    run_.aria2Pool->Stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (auto &link : active_)
      link->run->stop = true;
  }
  changed_.notify_all();
  for (std::thread &runner : runners_)
    runner.join();
  runners_.clear();
}

uint32_t &Queue::Naming(const std::string &name) {
  return names_[std::hash<std::string>{}(name)];
}

void Queue::SetFile(Link &link, const std::string &name) {
  if (link.stored.file == name)
    return;
  Unname(link.stored.file);
  link.stored.file = name;
  if (!name.empty())
    ++Naming(name);
}

void Queue::Unname(const std::string &file) {
  if (file.empty())
    return;
  const auto it = names_.find(std::hash<std::string>{}(file));
  if (it != names_.end() && --it->second == 0)
    names_.erase(it);
}

void Queue::SetState(Link &link, LinkState state) {
  LinkState &now = link.stored.state;
  if (now == state)
    return;
  --counts_[static_cast<size_t>(now)];
  ++counts_[static_cast<size_t>(state)];
  now = state;
  if (state == LinkState::kQueued)
    firstQueued_ = std::min(firstQueued_, link.stored.id);
  PublishCounts();
}

void Queue::Forget(Link &link) {
  --counts_[static_cast<size_t>(link.stored.state)];
  // The name stays with the link, for its files to go when asked.
  Unname(link.stored.file);
}

nlohmann::json Queue::Counts() const {
  nlohmann::json counts;
  size_t all = 0;
  for (int i = 0; i < kLinkStates; ++i) {
    counts[std::string(StateName(static_cast<LinkState>(i)))] = counts_[i];
    all += counts_[i];
  }
  counts["all"] = all;
  return counts;
}

void Queue::PublishCounts() {
  // The hub sends it only when it changed.
  events_.SetCounts(JsonText({{"counts", Counts()}, {"daemons", Daemons()}}));
}

bool Queue::OwnsFile(const Link &link) const {
  const StoredLink &s = link.stored;
  // A daemon's file is on its disk, not in the output folder.
  if (s.file.empty() || SafeFileName(s.file) != s.file || !s.daemon.empty())
    return false;
  const auto it = names_.find(std::hash<std::string>{}(s.file));
  if (it == names_.end() || it->second != 1)
    return false;
  const fs::path path =
      fs::path(run_.outputDir) /
      (s.state == LinkState::kDone ? s.file : s.file + ".part");
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

nlohmann::json Queue::Json(const Link &link) const {
  return LinkJson(link, OwnsFile(link));
}

void Queue::Save(Link &link) {
  if (link.run)
    link.run->saved = Clock::now();
  unsaved_.insert(link.stored.id);
  StoreUnsaved();
}

void Queue::StoreUnsaved() {
  try {
    while (!unsaved_.empty()) {
      if (const LinkPtr link = Find(*unsaved_.begin()))
        store_.Update(link->stored);
      unsaved_.erase(unsaved_.begin());
    }
  } catch (const std::exception &e) {
    // A full disk under the state folder must not end serve: the links go
    // on in memory and are stored at their next change once it takes them.
    if (storeError_.empty()) {
      ErrorLine("plghost: the queue cannot be stored (", Printable(e.what()),
                "); its links go on, and are stored once it can be");
    }
    storeError_ = e.what();
    return;
  }
  if (!storeError_.empty()) {
    ErrorLine("plghost: the queue is stored again");
    storeError_.clear();
  }
}

void Queue::Tell(Link &link) {
  events_.Send("link", JsonText(Json(link)));
  if (link.run)
    link.run->told = Clock::now();
}

void Queue::Changed(Link &link) {
  Save(link);
  Tell(link);
}

std::vector<Queue::LinkPtr>::iterator Queue::Position(int64_t id) {
  return std::lower_bound(
      links_.begin(), links_.end(), id,
      [](const LinkPtr &link, int64_t id) { return link->stored.id < id; });
}

Queue::LinkPtr Queue::Find(int64_t id) {
  const auto it = Position(id);
  return it != links_.end() && (*it)->stored.id == id ? *it : nullptr;
}

void Queue::RemoveFiles(const StoredLink &link) {
  const std::string &name = link.file;
  // Only ever a plain name of the output folder, whatever the store holds,
  // and only once no link names it.
  if (name.empty() || SafeFileName(name) != name || !link.daemon.empty() ||
      names_.count(std::hash<std::string>{}(name)) != 0) {
    return;
  }
  const fs::path dir = run_.outputDir;
  std::vector<std::string> names;
  if (link.state == LinkState::kDone)
    names = {name};
  else
    names = {name + ".part", name + ".part.ctl"};
  for (const std::string &entry : names) {
    const fs::path path = dir / entry;
    std::error_code ignored;
    if (IsInside(dir, path.string()) &&
        fs::is_regular_file(fs::symlink_status(path, ignored)))
      fs::remove(path, ignored);
  }
}

std::optional<fs::path> Queue::FinishedFile(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto link = Find(id);
  if (!link || link->stored.state != LinkState::kDone)
    return std::nullopt;
  const std::string &name = link->stored.file;
  if (name.empty() || SafeFileName(name) != name)
    return std::nullopt;
  const fs::path path = fs::path(run_.outputDir) / name;
  std::error_code error;
  if (!IsInside(run_.outputDir, path.string()) ||
      !fs::is_regular_file(fs::symlink_status(path, error))) {
    return std::nullopt;
  }
  return path;
}

Queue::LinkPtr Queue::NextToRun() {
  bool prefix = true;
  for (auto it = Position(firstQueued_); it != links_.end(); ++it) {
    Link &link = **it;
    if (link.stored.state != LinkState::kQueued) {
      if (prefix)
        firstQueued_ = link.stored.id + 1;
      continue;
    }
    prefix = false;
    if (!link.run && (!link.plugin || !busy_.count(link.plugin)))
      return *it;
  }
  return nullptr;
}

void Queue::Runner() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    LinkPtr link;
    // After a stop signal every link would end at once and be taken
    // again: the runners stop taking them.
    const auto ready = [&] {
      return stopping_ || StopRequested() ||
             (working_ < jobs_ && (link = NextToRun()) && RoomOnDaemons());
    };
    // Room on a daemon comes back as its follower sees downloads end, or
    // it answers again: looked at once a second.
    while (!ready()) {
      if (run_.aria2Pool) {
        changed_.wait_for(lock, std::chrono::seconds(1));
        // A daemon's load or health may have changed with no link's.
        PublishCounts();
      } else {
        changed_.wait(lock);
      }
    }
    if (stopping_ || StopRequested())
      return;
    ++working_;
    if (link->plugin)
      busy_.insert(link->plugin);
    link->run = std::make_unique<Run>();
    active_.push_back(link);
    link->stored.error.clear();
    SetState(*link, LinkState::kResolving);
    Changed(*link);
    RunSettings run = run_;
    run.stop = &link->run->stop;
    run.progress = [this, link](const std::string &name, int64_t received,
                                int64_t total) {
      Progress(link, name, received, total);
    };
    run.aria2Key = link->stored.id;
    if (run_.aria2Pool) {
      run.aria2Listener = Listener(link);
      run.aria2Placing = [this, link](const Aria2Pool::Handed &handed) {
        std::lock_guard<std::mutex> placed(mutex_);
        link->stored.daemon = handed.daemon;
        link->stored.gid = handed.gid;
        Save(*link);
      };
    }
    const std::string url = link->stored.url;
    lock.unlock();
    const LinkResult result = RunGuarded(registry_, url, run);
    // Handed over or not, the link's daemon counts it by now.
    if (run_.aria2Pool)
      run_.aria2Pool->Release();
    lock.lock();
    --working_;
    if (link->plugin)
      busy_.erase(link->plugin);
    std::erase(active_, link);
    Finished(*link, result);
    changed_.notify_all();
  }
}

bool Queue::RoomOnDaemons() {
  return !run_.aria2Pool || run_.aria2Pool->Reserve();
}

void Queue::Progress(const LinkPtr &link, const std::string &name,
                     int64_t received, int64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (link->removed || link->stored.state == LinkState::kPaused)
    return;
  StoredLink &s = link->stored;
  Run &run = *link->run;
  // Bytes came: the code given before was taken.
  run.codeGiven = false;
  const auto now = Clock::now();
  const bool starting = s.state != LinkState::kDownloading || s.file != name;
  if (starting) {
    run.speedSince = now;
    run.speedFrom = received;
  } else if (now - run.speedSince >= kTellEvery) {
    const double seconds =
        std::chrono::duration<double>(now - run.speedSince).count();
    run.speed = std::max<double>(0, received - run.speedFrom) / seconds;
    run.speedSince = now;
    run.speedFrom = received;
  }
  SetState(*link, LinkState::kDownloading);
  SetFile(*link, name);
  s.size = total;
  s.received = received;
  if (starting || now - run.saved >= kSaveEvery)
    Save(*link);
  if (starting || now - run.told >= kTellEvery)
    Tell(*link);
}

void Queue::Finished(Link &link, const LinkResult &result) {
  StoredLink &s = link.stored;
  const bool stopped = link.run->stop;
  link.run.reset();
  std::optional<Aria2Seen> early = std::move(link.early);
  link.early.reset();
  const bool handed = !result.aria2Gid.empty() && !result.aria2Daemon.empty();
  if (handed) {
    s.daemon = result.aria2Daemon;
    s.gid = result.aria2Gid;
  } else {
    // A GID placed for an addUri that did not take is the pool's to remove.
    s.daemon.clear();
    s.gid.clear();
  }
  if (handed && (link.removed || s.state == LinkState::kPaused ||
                 (stopped && !(stopping_ || StopRequested())))) {
    // Paused or removed while it was handed over.
    LetGoOfDaemon(link);
  }
  if (link.removed) {
    if (link.removeFile) {
      // As the link was when it was removed: the part unless it is done.
      StoredLink gone = s;
      if (!result.file.empty())
        gone.file = NameOf(result.file);
      gone.state =
          result.exitCode == kExitOk ? LinkState::kDone : LinkState::kFailed;
      RemoveFiles(gone);
    }
    return;
  }
  if (!result.file.empty())
    SetFile(link, NameOf(result.file));
  const bool ending = stopping_ || StopRequested();
  if (s.state == LinkState::kPaused || (stopped && !ending)) {
    // Stopped on purpose (paused, and maybe resumed since): kept as it is,
    // to go on from its part.
  } else if (handed) {
    // The daemon has it now, and the process may end: the next start
    // follows it there.
    s.error.clear();
    SetState(link, LinkState::kDownloading);
    if (early && early->gid == s.gid) {
      Changed(link);
      Apply(link, *early);
      return;
    }
  } else if (result.exitCode == kExitOk) {
    s.error.clear();
    if (result.size >= 0) {
      s.size = result.size;
      s.received = result.size;
    }
    SetState(link, LinkState::kDone);
  } else if (ending) {
    // The process ends: the next start goes on with it.
    SetState(link, LinkState::kQueued);
  } else {
    s.error = result.message;
    SetState(link, LinkState::kFailed);
  }
  Changed(link);
}

#include "web/queue.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/file_names.h"
#include "core/stop_signal.h"
#include "core/work_dir.h"
#include "run/batch.h"
#include "run/link_check.h"

namespace fs = std::filesystem;

namespace {

// Progress goes to the pages at most this often per link, to the store
// at most once a second.
constexpr auto kTellEvery = std::chrono::milliseconds(500);
constexpr auto kSaveEvery = std::chrono::seconds(1);

bool Working(LinkState state) {
  return state == LinkState::kResolving || state == LinkState::kCaptcha ||
         state == LinkState::kDownloading;
}

std::string Status(const StoredLink &link) {
  switch (link.state) {
  case LinkState::kQueued:
    return "waiting for its turn";
  case LinkState::kResolving:
    return "getting the direct link";
  case LinkState::kCaptcha:
    return "type the code shown in the picture";
  case LinkState::kDownloading:
    return "downloading";
  case LinkState::kPaused:
    return "paused";
  case LinkState::kDone:
    return "done";
  case LinkState::kFailed:
    break;
  }
  return link.error.empty() ? "failed" : link.error;
}

// The content type of a captcha picture, by its first bytes.
std::string ImageType(const std::string &bytes) {
  if (bytes.rfind("GIF8", 0) == 0)
    return "image/gif";
  if (bytes.rfind("\x89PNG", 0) == 0)
    return "image/png";
  if (bytes.rfind("\xff\xd8", 0) == 0)
    return "image/jpeg";
  if (bytes.rfind("BM", 0) == 0)
    return "image/bmp";
  return "application/octet-stream";
}

std::string Trimmed(const std::string &text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos)
    return {};
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// The name of a file the runner wrote, without a ".part" it still has.
std::string NameOf(const std::string &file) {
  std::string name = fs::path(file).filename().string();
  const std::string part = ".part";
  if (name.size() > part.size() &&
      name.compare(name.size() - part.size(), part.size(), part) == 0) {
    name.resize(name.size() - part.size());
  }
  return name;
}

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Whether text holds part (lower case already), ASCII letters in any case.
bool ContainsNoCase(const std::string &text, const std::string &part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [](char a, char b) { return Lower(a) == b; }) !=
         text.end();
}

std::string Dump(const nlohmann::json &j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

Queue::Queue(QueueStore &store, const PluginRegistry &registry, RunSettings run,
             int jobs, EventHub &events)
    : store_(store), registry_(registry), run_(std::move(run)),
      jobs_(std::max(1, jobs)), events_(events) {
  // serve takes no --debug: its pages are not kept.
  run_.debugHint = false;
  store_.Requeue();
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
  PublishCounts();
}

Queue::~Queue() { Stop(); }

void Queue::Start() {
  // A link waiting for a code keeps its runner but not its slot: one
  // runner more for each plug-in, as each has at most one link at a time.
  const size_t runners = jobs_ + registry_.plugins().size();
  for (size_t i = 0; i < runners; ++i)
    runners_.emplace_back([this] { Runner(); });
}

void Queue::Stop() {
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

void Queue::PublishCounts() { events_.SetCounts(Dump({{"counts", Counts()}})); }

bool Queue::OwnsFile(const Link &link) const {
  const StoredLink &s = link.stored;
  if (s.file.empty() || SafeFileName(s.file) != s.file)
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
  const StoredLink &s = link.stored;
  const Run *run = link.run.get();
  nlohmann::json j;
  j["id"] = s.id;
  j["url"] = s.url;
  j["plugin"] = link.plugin ? link.plugin->name() : "";
  j["state"] = StateName(s.state);
  j["status"] = Status(s);
  j["file"] = s.file;
  j["size"] = s.size >= 0 ? nlohmann::json(s.size) : nlohmann::json(nullptr);
  j["received"] = s.received;
  const double speed = run ? run->speed : 0;
  const bool moving = s.state == LinkState::kDownloading && speed > 0;
  j["speed"] = moving ? static_cast<int64_t>(speed) : 0;
  j["eta"] = moving && s.size >= 0
                 ? nlohmann::json(static_cast<int64_t>(
                       std::max<int64_t>(0, s.size - s.received) / speed))
                 : nlohmann::json(nullptr);
  j["error"] = s.error;
  if (run && run->captchaId != 0) {
    j["captcha"] = {
        {"id", run->captchaId},
        {"image", "/api/links/" + std::to_string(s.id) +
                      "/captcha?n=" + std::to_string(run->captchaId)},
        {"rejected", run->rejected}};
  } else {
    j["captcha"] = nullptr;
  }
  nlohmann::json actions = nlohmann::json::array();
  switch (s.state) {
  case LinkState::kQueued:
  case LinkState::kResolving:
  case LinkState::kCaptcha:
  case LinkState::kDownloading:
    actions.push_back("pause");
    break;
  case LinkState::kPaused:
    actions.push_back("resume");
    break;
  case LinkState::kDone:
  case LinkState::kFailed:
    if (link.plugin)
      actions.push_back("retry");
    break;
  }
  actions.push_back("remove");
  if (OwnsFile(link))
    actions.push_back("remove_file");
  j["actions"] = std::move(actions);
  j["added"] = s.added;
  return j;
}

void Queue::Save(Link &link) {
  store_.Update(link.stored);
  if (link.run)
    link.run->saved = Clock::now();
}

void Queue::Tell(Link &link) {
  events_.Send("link", Dump(Json(link)));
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

nlohmann::json Queue::List(const ListFilter &filter) {
  std::string text;
  for (const char c : filter.text)
    text += Lower(c);
  const auto shown = [&](const Link &link) {
    const StoredLink &s = link.stored;
    if (filter.states != 0 &&
        (filter.states & (1u << static_cast<unsigned>(s.state))) == 0) {
      return false;
    }
    return text.empty() || ContainsNoCase(s.url, text) ||
           ContainsNoCase(s.file, text);
  };
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json page = nlohmann::json::array();
  size_t total = 0;
  if (filter.states == 0 && text.empty()) {
    total = links_.size();
    const size_t begin = std::min(filter.offset, total);
    const size_t end = begin + std::min(filter.limit, total - begin);
    for (size_t i = begin; i < end; ++i)
      page.push_back(Json(*links_[i]));
  } else {
    for (const LinkPtr &link : links_) {
      if (!shown(*link))
        continue;
      if (total >= filter.offset && page.size() < filter.limit)
        page.push_back(Json(*link));
      ++total;
    }
  }
  return {{"links", std::move(page)},
          {"total", total},
          {"offset", filter.offset},
          {"counts", Counts()}};
}

std::optional<nlohmann::json> Queue::Get(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto link = Find(id);
  if (!link)
    return std::nullopt;
  return Json(*link);
}

std::vector<nlohmann::json> Queue::Add(const std::vector<std::string> &urls,
                                       std::vector<std::string> &invalid,
                                       std::string &error) {
  std::vector<StoredLink> added;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const std::string &given : urls) {
    const std::string url = Trimmed(given);
    if (url.empty())
      continue;
    const std::string refusal = LinkRefusal(url);
    if (!refusal.empty()) {
      if (invalid.empty())
        error = refusal;
      invalid.push_back(given);
      continue;
    }
    StoredLink link;
    link.url = url;
    link.added = now;
    added.push_back(std::move(link));
  }
  if (!invalid.empty() || added.empty())
    return {};
  std::vector<const PluginSession *> plugins;
  for (StoredLink &link : added) {
    plugins.push_back(registry_.ForLink(link.url));
    link.plugin = plugins.back() ? plugins.back()->name() : "";
  }
  std::vector<nlohmann::json> made;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    store_.Add(added);
    firstQueued_ = std::min(firstQueued_, added.front().id);
    // What the queue keeps is made first, side by side, and its url copied
    // next to it: blocks that outlive the request among those of the body
    // would keep the memory of the body from going back.
    const size_t first = links_.size();
    for (size_t i = 0; i < added.size(); ++i) {
      auto link = std::make_shared<Link>();
      StoredLink &stored = added[i];
      link->stored.id = stored.id;
      link->stored.url.assign(stored.url);
      link->stored.plugin = std::move(stored.plugin);
      link->stored.added = stored.added;
      link->stored.position = stored.position;
      link->plugin = plugins[i];
      links_.push_back(std::move(link));
    }
    for (size_t i = first; i < links_.size(); ++i) {
      nlohmann::json j = Json(*links_[i]);
      events_.Send("link", Dump(j));
      made.push_back(std::move(j));
    }
    counts_[static_cast<size_t>(LinkState::kQueued)] += added.size();
    PublishCounts();
  }
  changed_.notify_all();
  return made;
}

Queue::Change Queue::Retry(int64_t id, nlohmann::json &out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto link = Find(id);
  if (!link)
    return Change::kUnknown;
  const LinkState state = link->stored.state;
  // Without a plug-in it would fail again at once.
  if ((state != LinkState::kFailed && state != LinkState::kDone) ||
      !link->plugin) {
    return Change::kRefused;
  }
  link->stored.error.clear();
  SetState(*link, LinkState::kQueued);
  Changed(*link);
  out = Json(*link);
  changed_.notify_all();
  return Change::kDone;
}

Queue::Change Queue::Pause(int64_t id, nlohmann::json &out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto link = Find(id);
  if (!link)
    return Change::kUnknown;
  if (link->stored.state != LinkState::kQueued &&
      !Working(link->stored.state)) {
    return Change::kRefused;
  }
  SetState(*link, LinkState::kPaused);
  if (link->run) {
    link->run->captchaId = 0;
    link->run->stop = true;
  }
  Changed(*link);
  out = Json(*link);
  changed_.notify_all();
  return Change::kDone;
}

Queue::Change Queue::Resume(int64_t id, nlohmann::json &out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto link = Find(id);
  if (!link)
    return Change::kUnknown;
  if (link->stored.state != LinkState::kPaused)
    return Change::kRefused;
  link->stored.error.clear();
  SetState(*link, LinkState::kQueued);
  Changed(*link);
  out = Json(*link);
  changed_.notify_all();
  return Change::kDone;
}

bool Queue::Remove(int64_t id, bool withFile) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = Position(id);
    if (it == links_.end() || (*it)->stored.id != id)
      return false;
    const LinkPtr link = *it;
    link->removed = true;
    link->removeFile = withFile;
    store_.Remove(id);
    Forget(*link);
    links_.erase(it);
    // A running link's files go when its runner has let go of them.
    if (link->run)
      link->run->stop = true;
    else if (withFile)
      RemoveFiles(link->stored);
    events_.Send("removed", nlohmann::json{{"id", id}}.dump());
    PublishCounts();
  }
  changed_.notify_all();
  return true;
}

size_t Queue::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int64_t> ids;
  for (const LinkPtr &link : links_) {
    if (link->stored.state == LinkState::kDone && !link->run)
      ids.push_back(link->stored.id);
  }
  if (ids.empty())
    return 0;
  store_.Remove(ids);
  std::erase_if(links_, [&](const LinkPtr &link) {
    if (link->stored.state != LinkState::kDone || link->run)
      return false;
    link->removed = true;
    Forget(*link);
    return true;
  });
  events_.Send("cleared", nlohmann::json{{"removed", ids.size()}}.dump());
  PublishCounts();
  return ids.size();
}

void Queue::RemoveFiles(const StoredLink &link) {
  const std::string &name = link.file;
  // Only ever a plain name of the output folder, whatever the store holds,
  // and only once no link names it.
  if (name.empty() || SafeFileName(name) != name ||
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

std::optional<std::pair<std::string, std::string>>
Queue::CaptchaImage(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto link = Find(id);
  if (!link || !link->run || link->run->captchaId == 0)
    return std::nullopt;
  return std::make_pair(link->run->captchaImage, link->run->captchaType);
}

Queue::Change Queue::AnswerCaptcha(int64_t id, int64_t captchaId,
                                   const std::string &code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto link = Find(id);
    if (!link)
      return Change::kUnknown;
    Run *run = link->run.get();
    if (!run || run->captchaId == 0 || run->captchaId != captchaId ||
        run->answer) {
      return Change::kRefused;
    }
    run->answer = code;
  }
  changed_.notify_all();
  return Change::kDone;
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

std::optional<std::string> Queue::AskInPage(const std::string &pluginName,
                                            const std::string &imagePath,
                                            std::string &error) {
  std::string image;
  {
    std::ifstream in(imagePath, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) {
      error = "cannot read the captcha image";
      return std::nullopt;
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // A plug-in runs one link at a time: the one it asks for.
  LinkPtr link;
  for (const LinkPtr &candidate : active_) {
    if (candidate->plugin && candidate->plugin->name() == pluginName)
      link = candidate;
  }
  if (!link || link->removed) {
    error = "the link was removed";
    return std::nullopt;
  }
  Run &run = *link->run;
  run.captchaId = ++captchas_;
  run.captchaImage = std::move(image);
  run.captchaType = ImageType(run.captchaImage);
  run.answer.reset();
  // A code from the page that brought no bytes but a new captcha was not
  // taken.
  run.rejected = run.codeGiven;
  SetState(*link, LinkState::kCaptcha);
  Changed(*link);
  // The slot goes to the next link while a person reads the picture.
  --working_;
  changed_.notify_all();
  const bool answered = changed_.wait_for(
      lock, kCaptchaWait, [&] { return run.answer || run.stop || stopping_; });
  // Back at once, even past -j: a person's answer is never held up.
  ++working_;
  run.captchaId = 0;
  run.captchaImage.clear();
  run.captchaImage.shrink_to_fit();
  std::optional<std::string> code = std::move(run.answer);
  run.answer.reset();
  run.codeGiven = code.has_value();
  if (!link->removed && link->stored.state == LinkState::kCaptcha) {
    SetState(*link, LinkState::kResolving);
    Changed(*link);
  }
  if (!code)
    error = answered ? "stopped" : "nobody answered the captcha";
  return code;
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
    changed_.wait(lock, [&] {
      return stopping_ || StopRequested() ||
             (working_ < jobs_ && (link = NextToRun()));
    });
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
    const std::string url = link->stored.url;
    lock.unlock();
    const LinkResult result = RunGuarded(registry_, url, run);
    lock.lock();
    --working_;
    if (link->plugin)
      busy_.erase(link->plugin);
    std::erase(active_, link);
    Finished(*link, result);
    changed_.notify_all();
  }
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

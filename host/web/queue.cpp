/*
 * Runs links on a pool of runner threads and keeps memory, store and listening pages in step. Add
 * appends links and wakes the runners; a Runner takes one through NextToRun, calls RunLink without
 * the lock, hears of it through Progress and settles the outcome in Finished. mutex_ guards the
 * links and the runners' shared state, and changed_ signals both new work and captcha answers.
 * Pause, Remove and Stop reach a running link through its stop flag. Where the hub's lock is
 * needed too, mutex_ is taken first.
 */
#include "web/queue.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "captcha/captcha.h"
#include "core/file_names.h"
#include "core/stop_signal.h"
#include "core/work_dir.h"
#include "net/url_policy.h"

namespace fs = std::filesystem;

namespace {

// Progress goes to the pages at most this often per link, to the store
// at most once a second.
constexpr auto kTellEvery = std::chrono::milliseconds(500);
constexpr auto kSaveEvery = std::chrono::seconds(1);

// The states of a link that a runner is working on, the same three that QueueStore::Requeue puts
// back to "queued".
bool Waiting(const std::string &state) {
  return state == "resolving" || state == "captcha" || state == "downloading";
}

std::string Status(const StoredLink &link) {
  if (link.state == "queued")
    return "waiting for its turn";
  if (link.state == "resolving")
    return "getting the direct link";
  if (link.state == "captcha")
    return "type the code shown in the picture";
  if (link.state == "downloading")
    return "downloading";
  if (link.state == "paused")
    return "paused";
  if (link.state == "done")
    return "done";
  // Reached by "failed" and by any state not named above.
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
  // For "  a b\n" start is 2 and the last kept character is at 4, so 3 characters are taken.
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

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

// Turns an exception into an ordinary failed result, so that Finished handles it like any other.
LinkResult Unexpected(const std::string &link, const std::string &what) {
  LinkResult result;
  result.link = link;
  result.status = "error";
  result.message = "unexpected error: " + what;
  result.exitCode = kExitNoAnswer;
  return result;
}

} // namespace

Queue::Queue(QueueStore &store, const PluginRegistry &registry, RunSettings run,
             int jobs, EventHub &events)
    : store_(store), registry_(registry), run_(std::move(run)),
      jobs_(std::max(1, jobs)), events_(events) {
  // Must come before All, which then reads the states already reset.
  store_.Requeue();
  for (StoredLink &stored : store_.All()) {
    auto link = std::make_shared<Link>();
    link->stored = std::move(stored);
    // Looked up from the URL again, since a pointer cannot be stored; it may be null if no plug-in
    // takes the link now.
    link->plugin = registry_.ForLink(link->stored.url);
    links_.push_back(std::move(link));
  }
}

// The runner threads capture this, so they must be joined before the members go. A second Stop
// finds runners_ empty and joins nothing.
Queue::~Queue() { Stop(); }

void Queue::Start() {
  for (int i = 0; i < jobs_; ++i)
    runners_.emplace_back([this] { Runner(); });
}

void Queue::Stop() {
  {
    // The lock is held only to raise the flags: a runner needs it to finish its link, so joining
    // under it would hang.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (auto &link : links_) {
      if (link->stop)
        *link->stop = true;
    }
  }
  changed_.notify_all();
  for (std::thread &runner : runners_)
    runner.join();
  runners_.clear();
}

bool Queue::Active(const Link &link) const {
  return Waiting(link.stored.state);
}

nlohmann::json Queue::Json(const Link &link) const {
  const StoredLink &s = link.stored;
  nlohmann::json j;
  j["id"] = s.id;
  j["url"] = s.url;
  j["plugin"] = s.plugin;
  j["state"] = s.state;
  j["status"] = Status(s);
  j["file"] = s.file;
  j["size"] = s.size >= 0 ? nlohmann::json(s.size) : nlohmann::json(nullptr);
  j["received"] = s.received;
  // Requiring a speed above 0 also keeps the division below from dividing by zero. With size 1000,
  // received 400 and speed 200 the eta is 3; a received beyond the size counts as 0 left.
  const bool moving = s.state == "downloading" && link.speed > 0;
  j["speed"] = moving ? static_cast<int64_t>(link.speed) : 0;
  j["eta"] = moving && s.size >= 0
                 ? nlohmann::json(static_cast<int64_t>(
                       std::max<int64_t>(0, s.size - s.received) / link.speed))
                 : nlohmann::json(nullptr);
  j["error"] = s.error;
  // The captcha's number is part of the image URL, so a link's next captcha gets a different URL.
  if (link.captchaId != 0) {
    j["captcha"] = {
        {"id", link.captchaId},
        {"image", "/api/links/" + std::to_string(s.id) +
                      "/captcha?n=" + std::to_string(link.captchaId)}};
  } else {
    j["captcha"] = nullptr;
  }
  j["added"] = s.added;
  return j;
}

// Needs mutex_ held, as do Tell and Changed. The time noted here is what Progress uses to space
// out its saves.
void Queue::Save(Link &link) {
  store_.Update(link.stored);
  link.saved = Clock::now();
}

void Queue::Tell(Link &link) {
  // The indent of -1 keeps the JSON on one line, as the event's single data line needs. Invalid
  // UTF-8, possible in a file name or message, is replaced because dump would otherwise throw.
  events_.Send("link",
               Json(link).dump(-1, ' ', false,
                               nlohmann::json::error_handler_t::replace));
  link.told = Clock::now();
}

void Queue::Changed(Link &link) {
  Save(link);
  Tell(link);
}

// Call with mutex_ held. The shared pointer keeps the link alive even if it leaves links_
// afterwards.
std::shared_ptr<Queue::Link> Queue::Find(int64_t id) {
  for (auto &link : links_) {
    if (link->stored.id == id)
      return link;
  }
  return nullptr;
}

nlohmann::json Queue::List() {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto &link : links_)
    list.push_back(Json(*link));
  return list;
}

std::optional<nlohmann::json> Queue::Get(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto link = Find(id);
  if (!link)
    return std::nullopt;
  return Json(*link);
}

std::vector<nlohmann::json> Queue::Add(const std::vector<std::string> &urls,
                                       std::vector<std::string> &invalid) {
  std::vector<StoredLink> added;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const std::string &given : urls) {
    const std::string url = Trimmed(given);
    if (url.empty())
      continue;
    if (!IsWebUrl(url)) {
      invalid.push_back(given);
      continue;
    }
    StoredLink link;
    link.url = url;
    const PluginSession *plugin = registry_.ForLink(url);
    link.plugin = plugin ? plugin->name() : "";
    link.state = "queued";
    link.added = now;
    added.push_back(std::move(link));
  }
  // All or nothing: one bad link discards the good ones, before anything is stored. Only blank
  // input also returns an empty list, but with invalid empty.
  if (!invalid.empty() || added.empty())
    return {};
  std::vector<nlohmann::json> made;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Fills in the ids and positions, so it must run before the links are copied into memory and
    // told to the pages.
    store_.Add(added);
    for (StoredLink &stored : added) {
      auto link = std::make_shared<Link>();
      link->stored = std::move(stored);
      link->plugin = registry_.ForLink(link->stored.url);
      // Tell without Save, as the row has just been written.
      Tell(*link);
      made.push_back(Json(*link));
      links_.push_back(std::move(link));
    }
  }
  changed_.notify_all();
  return made;
}

Queue::Change Queue::Retry(int64_t id, nlohmann::json &out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto link = Find(id);
  if (!link)
    return Change::kUnknown;
  // A done link may be run again too. Its old file, size and received count stay until the new run
  // reports its own.
  if (link->stored.state != "failed" && link->stored.state != "done")
    return Change::kRefused;
  link->stored.state = "queued";
  link->stored.error.clear();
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
  if (link->stored.state != "queued" && !Active(*link))
    return Change::kRefused;
  // Set here rather than by the runner: Progress then ignores late reports and Finished leaves the
  // state alone.
  link->stored.state = "paused";
  // Takes the picture off the page and makes AnswerCaptcha refuse a late code.
  link->captchaId = 0;
  if (link->stop)
    *link->stop = true;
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
  if (link->stored.state != "paused")
    return Change::kRefused;
  // The runner may not have let go of the link yet. NextToRun skips it while running is set, and
  // Finished keeps "queued" because the old run's stop flag is raised.
  link->stored.state = "queued";
  link->stored.error.clear();
  Changed(*link);
  out = Json(*link);
  changed_.notify_all();
  return Change::kDone;
}

bool Queue::Remove(int64_t id, bool withFile) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it =
        std::find_if(links_.begin(), links_.end(),
                     [&](const auto &link) { return link->stored.id == id; });
    if (it == links_.end())
      return false;
    Link &link = **it;
    // Both flags are read by Finished when a run is still under way; the runner's own shared
    // pointer keeps the link alive after the erase below.
    link.removed = true;
    link.removeFile = withFile;
    store_.Remove(id);
    // A running link's files go when its runner has let go of them.
    if (link.running) {
      *link.stop = true;
    } else if (withFile) {
      RemoveFiles(link.stored);
    }
    links_.erase(it);
    events_.Send("removed", nlohmann::json{{"id", id}}.dump());
  }
  changed_.notify_all();
  return true;
}

// The state decides what goes: the finished file for "done", otherwise the part and its control
// file. The caller must therefore pass a state that matches what is on disk.
void Queue::RemoveFiles(const StoredLink &link) {
  const std::string &name = link.file;
  // Only ever a plain name of the output folder, whatever the store holds.
  if (name.empty() || SafeFileName(name) != name)
    return;
  const fs::path dir = run_.outputDir;
  std::vector<std::string> names;
  if (link.state == "done")
    names = {name};
  else
    names = {name + ".part", name + ".part.ctl"};
  for (const std::string &entry : names) {
    const fs::path path = dir / entry;
    std::error_code ignored;
    // symlink_status does not follow links, so a symbolic link is not a regular file here and
    // stays. Errors are ignored; a missing file is nothing to remove.
    if (IsInside(dir, path.string()) &&
        fs::is_regular_file(fs::symlink_status(path, ignored)))
      fs::remove(path, ignored);
  }
}

std::optional<std::pair<std::string, std::string>>
Queue::CaptchaImage(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto link = Find(id);
  if (!link || link->captchaId == 0)
    return std::nullopt;
  // Copied under the lock, as AskInPage clears the picture once its wait ends.
  return std::make_pair(link->captchaImage, link->captchaType);
}

Queue::Change Queue::AnswerCaptcha(int64_t id, int64_t captchaId,
                                   const std::string &code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto link = Find(id);
    if (!link)
      return Change::kUnknown;
    // Refused when no captcha waits, when the number belongs to an earlier one, or when a code was
    // already given. The first answer wins.
    if (link->captchaId == 0 || link->captchaId != captchaId || link->answer) {
      return Change::kRefused;
    }
    link->answer = code;
  }
  changed_.notify_all();
  return Change::kDone;
}

// Gives a path only if the file is still there as a regular file; one deleted or moved since the
// link was done gives nothing.
std::optional<fs::path> Queue::FinishedFile(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto link = Find(id);
  if (!link || link->stored.state != "done")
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

std::shared_ptr<EventHub::Listener> Queue::Listen() {
  // Held while the hub builds the snapshot. Changes to links are made and sent under this lock
  // too, so none is missed or told out of order. The result is null if the hub takes no more
  // listeners.
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.Listen([&] {
    std::vector<std::string> snapshot;
    for (const auto &link : links_) {
      snapshot.push_back(EventHub::Format(
          "link", Json(*link).dump(-1, ' ', false,
                                   nlohmann::json::error_handler_t::replace)));
    }
    return snapshot;
  });
}

std::optional<std::string> Queue::AskInPage(const std::string &pluginName,
                                            const std::string &imagePath,
                                            std::string &error) {
  // The picture is read before locking, so that a slow disk does not hold up the queue.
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
  std::shared_ptr<Link> link;
  for (auto &candidate : links_) {
    if (candidate->running && candidate->plugin &&
        candidate->plugin->name() == pluginName) {
      link = candidate;
    }
  }
  // Remove takes a link out of links_ at once, even while it runs, so a removed one is not found
  // here.
  if (!link) {
    error = "the link was removed";
    return std::nullopt;
  }
  // Counted up before use, so the first number is 1 and 0 stays free for "none waits". The counter
  // is shared by all links, so no two captchas of this queue have the same number.
  link->captchaId = ++captchas_;
  link->captchaImage = std::move(image);
  link->captchaType = ImageType(link->captchaImage);
  link->answer.reset();
  link->stored.state = "captcha";
  Changed(*link);
  // A copy of its own keeps the flag alive for the whole wait.
  const std::shared_ptr<std::atomic<bool>> stop = link->stop;
  // Waiting releases mutex_, so the page can answer, pause or remove meanwhile. The result is
  // false only if the time ran out with nothing having happened.
  const bool answered = changed_.wait_for(
      lock, kCaptchaWait, [&] { return link->answer || *stop || stopping_; });
  link->captchaId = 0;
  link->captchaImage.clear();
  std::optional<std::string> code = std::move(link->answer);
  // A moved-from optional still holds a value, so it is emptied explicitly.
  link->answer.reset();
  // Another state means the link was paused in the meantime, and that must stand. A removed link
  // is not saved or told again.
  if (link->stored.state == "captcha") {
    link->stored.state = "resolving";
    if (!link->removed)
      Changed(*link);
  }
  if (!code) {
    error = answered ? "stopped" : "nobody answered the captcha";
  }
  return code;
}

// The first queued link in order whose plug-in is free; one without a plug-in never has to wait
// for another. With A1, A2 and B1 queued and A1 running, B1 goes ahead of A2. Call with mutex_
// held.
std::shared_ptr<Queue::Link> Queue::NextToRun() {
  for (auto &link : links_) {
    if (link->stored.state == "queued" && !link->running &&
        (!link->plugin || !busy_.count(link->plugin))) {
      return link;
    }
  }
  return nullptr;
}

void Queue::Runner() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::shared_ptr<Link> link;
    // After a stop signal every link would end at once and be taken
    // again: the runners stop taking them.
    changed_.wait(lock, [&] {
      // The link is chosen inside the condition, under the lock that stays held until running is
      // set, so two runners cannot take the same one.
      return stopping_ || StopRequested() || (link = NextToRun());
    });
    if (stopping_ || StopRequested())
      return;
    link->running = true;
    if (link->plugin)
      busy_.insert(link->plugin);
    // A new flag for each run, so that a stop meant for an earlier run does not end this one.
    link->stop = std::make_shared<std::atomic<bool>>(false);
    link->stored.state = "resolving";
    link->stored.error.clear();
    link->speed = 0;
    Changed(*link);
    // A copy for this run, since stop and progress belong to one link. The raw stop pointer stays
    // valid because link->stop is reset only after RunLink has returned.
    RunSettings run = run_;
    run.stop = link->stop.get();
    run.progress = [this, link](const std::string &name, int64_t received,
                                int64_t total) {
      Progress(link, name, received, total);
    };
    const std::string url = link->stored.url;
    // Progress and AskInPage lock mutex_ themselves during the run, so it must be free here.
    lock.unlock();
    LinkResult result;
    // An exception leaving the thread's function would end the whole process.
    try {
      result = RunLink(registry_, url, run);
    } catch (const std::exception &e) {
      result = Unexpected(url, e.what());
    } catch (...) {
      result = Unexpected(url, "unknown exception");
    }
    lock.lock();
    if (link->plugin)
      busy_.erase(link->plugin);
    link->running = false;
    // Reads link->stop, so the flag is reset only afterwards.
    Finished(*link, result);
    link->stop.reset();
    // Another runner may be waiting for this plug-in to come free.
    changed_.notify_all();
  }
}

void Queue::Progress(const std::shared_ptr<Link> &link, const std::string &name,
                     int64_t received, int64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (link->removed || link->stored.state == "paused")
    return;
  StoredLink &s = link->stored;
  const auto now = Clock::now();
  // The first report of a run, or a new file name, restarts the speed measurement and is saved and
  // told at once.
  const bool starting = s.state != "downloading" || s.file != name;
  if (starting) {
    link->speedSince = now;
    link->speedFrom = received;
  } else if (now - link->speedSince >= kTellEvery) {
    const double seconds =
        std::chrono::duration<double>(now - link->speedSince).count();
    // The average since the last measurement: 1000000 more in 0.5 seconds gives 2000000 per
    // second. A count that fell gives 0.
    link->speed = std::max<double>(0, received - link->speedFrom) / seconds;
    link->speedSince = now;
    link->speedFrom = received;
  }
  s.state = "downloading";
  s.file = name;
  s.size = total;
  s.received = received;
  // Saving and telling are spaced separately, so the store is written less often than the pages
  // are told.
  if (starting || now - link->saved >= kSaveEvery)
    Save(*link);
  if (starting || now - link->told >= kTellEvery)
    Tell(*link);
}

// Runs with mutex_ held, after running is cleared. The file name is taken over first because
// RemoveFiles works from it.
void Queue::Finished(Link &link, const LinkResult &result) {
  StoredLink &s = link.stored;
  if (!result.file.empty())
    s.file = NameOf(result.file);
  if (link.removed) {
    if (link.removeFile) {
      // As the link was when it was removed: the part unless it is done.
      StoredLink gone = s;
      if (result.exitCode != kExitOk)
        gone.state = "failed";
      else
        gone.state = "done";
      RemoveFiles(gone);
    }
    return;
  }
  link.speed = 0;
  // Stop raises the same flag as Pause; ending tells the two apart. A link that completed just as
  // the process ends still becomes done.
  const bool ending = stopping_ || StopRequested();
  if (s.state == "paused" || (*link.stop && !ending)) {
    // Stopped on purpose (paused, and maybe resumed since): kept as it is,
    // to go on from its part.
  } else if (result.exitCode == kExitOk) {
    s.state = "done";
    s.error.clear();
    // A negative size leaves the figures of the last progress report.
    if (result.size >= 0) {
      s.size = result.size;
      s.received = result.size;
    }
  } else if (ending) {
    // The process ends: the next start goes on with it.
    s.state = "queued";
  } else {
    s.state = "failed";
    s.error = result.message;
  }
  Changed(link);
}

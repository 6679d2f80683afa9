#include "run/aria2_pool.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "core/stop_signal.h"

namespace {

// aria2's GIDs are 16 hex digits, not all zero; chosen at random, one
// never meets another's.
std::string NewGid() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static const char digits[] = "0123456789abcdef";
  uint64_t value = 0;
  while (value == 0)
    value = random();
  std::string gid(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4)
    gid[i] = digits[value & 15];
  return gid;
}

// Each daemon is asked at most this often.
constexpr auto kFollowEvery = std::chrono::seconds(1);

// Whether words hold number as a number of its own, not inside another.
bool HoldsNumber(const std::string &words, const std::string &number) {
  for (size_t at = 0; (at = words.find(number, at)) != std::string::npos;
       ++at) {
    const size_t end = at + number.size();
    const auto digit = [&](size_t i) {
      return std::isdigit(static_cast<unsigned char>(words[i])) != 0;
    };
    if ((at == 0 || !digit(at - 1)) && (end == words.size() || !digit(end)))
      return true;
  }
  return false;
}

std::string FailureWords(const std::string &gid, const Aria2Status &s) {
  return "aria2: " +
         (s.errorMessage.empty() ? "the download failed" : s.errorMessage) +
         " (aria2 error " + std::to_string(s.errorCode) + ": " +
         Aria2ErrorMeaning(s.errorCode) + "; GID " + gid + ")";
}

} // namespace

Aria2Seen ClassifyAria2Status(const std::string &gid,
                              const Aria2GidStatus &answer) {
  Aria2Seen seen;
  seen.gid = gid;
  if (!answer.status) {
    if (answer.unknown) {
      seen.kind = Aria2Seen::Kind::kGone;
      seen.message = "aria2 no longer knows the download " + gid;
    } else {
      seen.kind = Aria2Seen::Kind::kFailed;
      seen.message = "aria2: " + answer.fault + " (GID " + gid + ")";
    }
    return seen;
  }
  const Aria2Status &s = *answer.status;
  seen.completed = s.completed;
  seen.total = s.total;
  seen.speed = s.speed;
  seen.path = s.path;
  if (s.status == "complete") {
    seen.kind = Aria2Seen::Kind::kComplete;
  } else if (s.status == "removed") {
    seen.kind = Aria2Seen::Kind::kFailed;
    seen.message = "aria2: the download " + gid + " was removed";
  } else if (s.status == "error") {
    // A refusal of the direct link by the server (22: a bad HTTP status,
    // 24: authorization failed) is what an expired link gets.
    const bool refused = (s.errorCode == 22 || s.errorCode == 24) &&
                         (HoldsNumber(s.errorMessage, "401") ||
                          HoldsNumber(s.errorMessage, "403") ||
                          HoldsNumber(s.errorMessage, "410"));
    seen.kind = refused ? Aria2Seen::Kind::kExpired : Aria2Seen::Kind::kFailed;
    seen.message = FailureWords(gid, s);
  }
  return seen;
}

Aria2Pool::Aria2Pool(std::vector<Aria2Daemon> daemons, double downAfterSeconds,
                     double maxTimeSeconds)
    : Aria2Pool(
          std::move(daemons), downAfterSeconds,
          [maxTimeSeconds](const Aria2Daemon &d) {
            Aria2Settings settings;
            settings.rpcUrl = d.rpcUrl;
            settings.secret = d.secret;
            settings.maxTimeSeconds = maxTimeSeconds;
            return std::make_unique<Aria2Rpc>(settings);
          },
          Clock::now) {}

Aria2Pool::Aria2Pool(std::vector<Aria2Daemon> daemons, double downAfterSeconds,
                     MakeCaller makeCaller,
                     std::function<Clock::time_point()> now)
    : downAfter_(downAfterSeconds), makeCaller_(std::move(makeCaller)),
      now_(std::move(now)) {
  const Clock::time_point start = now_();
  for (Aria2Daemon &d : daemons) {
    Member m;
    m.shown = ShownRpcUrl(d.rpcUrl);
    m.daemon = std::move(d);
    // Not yet asked: counted as answering, for the first links to go.
    m.lastAnswer = start;
    members_.push_back(std::move(m));
  }
}

Aria2Pool::~Aria2Pool() { Stop(); }

void Aria2Pool::Start() {
  for (size_t i = 0; i < members_.size(); ++i)
    followers_.emplace_back([this, i] { FollowerLoop(i); });
}

void Aria2Pool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread &t : followers_)
    t.join();
  followers_.clear();
}

void Aria2Pool::FollowerLoop(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const auto next = Clock::now() + kFollowEvery;
    lock.unlock();
    Follow(index);
    lock.lock();
    wake_.wait_until(lock, next, [this] { return stopping_; });
  }
}

void Aria2Pool::Follow(size_t index) {
  std::vector<std::string> gids, orphans;
  std::vector<int64_t> keys;
  Aria2Daemon daemon;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Member &m = members_[index];
    daemon = m.daemon;
    for (const auto &[key, followed] : m.links) {
      keys.push_back(key);
      gids.push_back(followed.gid);
    }
    orphans = m.orphans;
  }
  const std::unique_ptr<Aria2Caller> rpc = makeCaller_(daemon);
  std::string error;
  const auto answers = TellStatuses(*rpc, gids, error);

  std::vector<std::pair<Listener, Aria2Seen>> told;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Member &m = members_[index];
    const Clock::time_point now = now_();
    if (!answers) {
      m.answering = false;
      if (now - m.lastAnswer >= downAfter_) {
        // Its links go to the others; what it had is removed once it
        // answers again, so that no file is transferred twice.
        for (auto &[key, followed] : m.links) {
          Aria2Seen seen;
          seen.kind = Aria2Seen::Kind::kLost;
          seen.gid = followed.gid;
          seen.message = "aria2 at " + m.shown +
                         " stopped answering; resolving the link again";
          m.orphans.push_back(followed.gid);
          told.emplace_back(std::move(followed.listener), std::move(seen));
        }
        m.links.clear();
      }
    } else {
      m.answering = true;
      m.lastAnswer = now;
      for (size_t i = 0; i < keys.size(); ++i) {
        const auto it = m.links.find(keys[i]);
        // Dropped or handed again while the call was under way.
        if (it == m.links.end() || it->second.gid != gids[i])
          continue;
        Aria2Seen seen = ClassifyAria2Status(gids[i], (*answers)[i]);
        if (seen.kind == Aria2Seen::Kind::kProgress) {
          told.emplace_back(it->second.listener, std::move(seen));
        } else {
          told.emplace_back(std::move(it->second.listener), std::move(seen));
          m.links.erase(it);
        }
      }
    }
  }
  // Room may have come, for an Add that waits.
  wake_.notify_all();
  // The listeners take their own locks, under which Drop and Add are
  // called: none is called under the pool's.
  for (auto &[listener, seen] : told)
    listener(seen);
  if (answers) {
    for (const std::string &gid : orphans) {
      std::string ignored;
      if (ForceRemove(*rpc, gid, ignored)) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase(members_[index].orphans, gid);
      }
    }
  }
}

int Aria2Pool::Room(const Member &m) const {
  return m.daemon.limit - static_cast<int>(m.links.size()) - m.adding;
}

std::optional<size_t>
Aria2Pool::Choose(const std::vector<size_t> &tried) const {
  std::optional<size_t> best;
  for (size_t i = 0; i < members_.size(); ++i) {
    const Member &m = members_[i];
    if (m.answering &&
        std::find(tried.begin(), tried.end(), i) == tried.end() &&
        (!best || Room(m) > Room(members_[*best]))) {
      best = i;
    }
  }
  return best;
}

bool Aria2Pool::Reserve() {
  std::lock_guard<std::mutex> lock(mutex_);
  int room = 0;
  for (const Member &m : members_) {
    if (m.answering)
      room += std::max(0, Room(m));
  }
  if (room - reserved_ <= 0)
    return false;
  ++reserved_;
  return true;
}

void Aria2Pool::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  reserved_ = std::max(0, reserved_ - 1);
}

std::optional<Aria2Pool::Handed>
Aria2Pool::Add(int64_t key, const std::string &url,
               const nlohmann::json &options, Listener listener,
               const std::atomic<bool> *stop, std::string &error,
               const std::function<void(const Handed &)> &placing) {
  std::vector<size_t> tried;
  // A daemon that died after the room was reserved leaves the others full:
  // the link waits for room rather than go past a daemon's limit, as long
  // as a daemon is given to come back.
  const Clock::time_point giveUp =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(downAfter_);
  for (;;) {
    Aria2Daemon daemon;
    std::string shown;
    size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      std::optional<size_t> best;
      for (;;) {
        best = Choose(tried);
        if (best && Room(members_[*best]) > 0)
          break;
        if (!tried.empty() && !best)
          return std::nullopt; // error: the last daemon's refusal
        if (stopping_ || (stop && *stop) || StopRequested()) {
          error = "stopped";
          return std::nullopt;
        }
        if (Clock::now() >= giveUp) {
          error =
              best ? "every aria2 daemon is full" : "no aria2 daemon answers";
          return std::nullopt;
        }
        wake_.wait_for(lock, std::chrono::milliseconds(200));
      }
      index = *best;
      daemon = members_[index].daemon;
      shown = members_[index].shown;
      // Its place is held while the call is under way, against the Adds
      // of the other runners.
      ++members_[index].adding;
    }
    tried.push_back(index);
    const std::string chosen = NewGid();
    if (placing)
      placing(Handed{shown, chosen});
    nlohmann::json withGid = options;
    withGid["gid"] = chosen;
    const auto gid = makeCaller_(daemon)->Call(
        "aria2.addUri", {nlohmann::json::array({url}), withGid}, error);
    std::lock_guard<std::mutex> lock(mutex_);
    --members_[index].adding;
    if (!gid || !gid->is_string()) {
      if (gid)
        error = "aria2 at " + shown + " answered no GID";
      // A call cut on the way back may still have added it there.
      members_[index].orphans.push_back(chosen);
      continue; // the next daemon may take it
    }
    members_[index].links[key] = {gid->get<std::string>(), std::move(listener)};
    return Handed{shown, gid->get<std::string>()};
  }
}

bool Aria2Pool::Attach(int64_t key, const std::string &daemon,
                       const std::string &gid, Listener listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Member &m : members_) {
    if (m.shown == daemon) {
      m.links[key] = {gid, std::move(listener)};
      return true;
    }
  }
  return false;
}

void Aria2Pool::Drop(int64_t key, bool removeThere) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Member &m : members_) {
    const auto it = m.links.find(key);
    if (it == m.links.end())
      continue;
    if (removeThere)
      m.orphans.push_back(it->second.gid);
    m.links.erase(it);
  }
  wake_.notify_all();
}

std::vector<Aria2Load> Aria2Pool::Loads() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Aria2Load> loads;
  for (const Member &m : members_) {
    loads.push_back({m.shown, static_cast<int>(m.links.size()), m.daemon.limit,
                     m.answering});
  }
  return loads;
}

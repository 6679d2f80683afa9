#include "web/queue.h"

namespace {

constexpr const char *kAgain = "; resolving the link again";

} // namespace

Aria2Pool::Listener Queue::Listener(const LinkPtr &link) {
  return [this, link](const Aria2Seen &seen) { Heard(link, seen); };
}

void Queue::Heard(const LinkPtr &link, const Aria2Seen &seen) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (link->removed)
    return;
  if (link->run) {
    // Handed over a moment ago: taken up once the runner has let go.
    if (!link->early || link->early->kind == Aria2Seen::Kind::kProgress)
      link->early = seen;
    return;
  }
  if (link->stored.gid != seen.gid ||
      link->stored.state != LinkState::kDownloading) {
    return;
  }
  Apply(*link, seen);
}

void Queue::Apply(Link &link, const Aria2Seen &seen) {
  StoredLink &s = link.stored;
  if (!seen.path.empty()) {
    s.where = seen.path;
    // aria2 takes the next free name when plghost's is taken there.
    SetFile(link, std::filesystem::path(seen.path).filename().string());
  }
  using Kind = Aria2Seen::Kind;
  switch (seen.kind) {
  case Kind::kProgress:
    s.received = seen.completed;
    s.size = seen.total;
    link.daemonSpeed = seen.speed;
    Changed(link);
    break;
  case Kind::kComplete:
    s.received = seen.completed;
    s.size = seen.completed;
    link.daemonSpeed = 0;
    s.error.clear();
    SetState(link, LinkState::kDone);
    Changed(link);
    break;
  case Kind::kExpired:
  case Kind::kGone:
    if (link.resolvedAgain == 0) {
      ++link.resolvedAgain;
      RunAgain(link, seen.message + kAgain);
      break;
    }
    [[fallthrough]];
  case Kind::kFailed:
    link.daemonSpeed = 0;
    s.error = seen.message;
    SetState(link, LinkState::kFailed);
    Changed(link);
    break;
  case Kind::kLost:
    RunAgain(link, seen.message);
    break;
  }
  // The daemon's load changed with it.
  PublishCounts();
  changed_.notify_all();
}

void Queue::RunAgain(Link &link, const std::string &message) {
  link.stored.daemon.clear();
  link.stored.gid.clear();
  link.stored.where.clear();
  link.daemonSpeed = 0;
  link.message = message;
  link.stored.error.clear();
  SetState(link, LinkState::kQueued);
  Changed(link);
}

void Queue::LetGoOfDaemon(Link &link) {
  if (run_.aria2Pool && !link.stored.gid.empty())
    run_.aria2Pool->Drop(link.stored.id, true);
  link.stored.daemon.clear();
  link.stored.gid.clear();
  link.stored.where.clear();
  link.daemonSpeed = 0;
}

void Queue::AttachToDaemons() {
  if (!run_.aria2Pool)
    return;
  for (const LinkPtr &link : links_) {
    StoredLink &s = link->stored;
    if (s.state != LinkState::kDownloading || s.gid.empty())
      continue;
    if (!run_.aria2Pool->Attach(s.id, s.daemon, s.gid, Listener(link))) {
      RunAgain(*link, "aria2 at " + s.daemon +
                          " is none of serve's daemons now" + kAgain);
    }
  }
}

nlohmann::json Queue::Daemons() const {
  nlohmann::json daemons = nlohmann::json::array();
  if (!run_.aria2Pool)
    return daemons;
  for (const Aria2Load &load : run_.aria2Pool->Loads()) {
    daemons.push_back({{"rpc", load.rpc},
                       {"active", load.active},
                       {"limit", load.limit},
                       {"answering", load.answering}});
  }
  return daemons;
}

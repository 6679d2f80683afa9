#include "web/queue.h"

Queue::Change Queue::Take(int64_t id, LinkAction action, nlohmann::json &out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto link = Find(id);
  if (!link)
    return Change::kUnknown;
  const std::optional<LinkState> to =
      ActionTarget(action, link->stored.state, link->plugin != nullptr);
  if (!to)
    return Change::kRefused;
  // Queued again, a link starts with no error; paused, its runner lets go,
  // and its daemon.
  if (*to == LinkState::kQueued) {
    link->stored.error.clear();
    link->message.clear();
    link->resolvedAgain = 0;
  }
  if (!link->run)
    LetGoOfDaemon(*link);
  SetState(*link, *to);
  if (*to == LinkState::kPaused && link->run) {
    link->run->captchaId = 0;
    link->run->stop = true;
  }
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
    // First: a store that refuses the removal leaves the link as it was.
    store_.Remove(id);
    if (!link->run)
      LetGoOfDaemon(*link);
    link->removed = true;
    link->removeFile = withFile;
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

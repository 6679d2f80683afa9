/*
 * Answers reads of the queue as JSON and takes in new links. The reads build their objects under
 * mutex_, so a page, its total and its counts describe one moment. Adding checks every url and
 * picks the plug-ins before taking the lock. Under it the store gives ids and positions, the links
 * join links_, and one event per link goes out. Waiters on changed_ are woken once the lock is
 * released.
 */
#include "web/queue.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "run/link_check.h"

namespace {

std::string Trimmed(const std::string &text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos)
    return {};
  // A character was found above, so the last one exists too: "  a b\n" has start 2 and last 4,
  // which gives 3 characters.
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// The cast matters: a UTF-8 byte may be negative as a plain char, and std::tolower is undefined
// for such values.
char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Whether text holds part (lower case already), ASCII letters in any case.
bool ContainsNoCase(const std::string &text, const std::string &part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [](char a, char b) { return Lower(a) == b; }) !=
         text.end();
}

} // namespace

nlohmann::json Queue::List(const ListFilter &filter) {
  std::string text;
  for (const char c : filter.text)
    text += Lower(c);
  const auto shown = [&](const Link &link) {
    const StoredLink &s = link.stored;
    // One bit per LinkState value, 0 for no filter: 8 (1 << 3) shows only downloading links, 40
    // those downloading or done.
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
    // Taking the limit from what is left cannot overflow: 10 links, offset 8 and limit 5 give 8 to
    // 10, and an offset past the end gives an empty page.
    const size_t end = begin + std::min(filter.limit, total - begin);
    for (size_t i = begin; i < end; ++i)
      page.push_back(Json(*links_[i]));
  } else {
    for (const LinkPtr &link : links_) {
      if (!shown(*link))
        continue;
      // total is still the number of earlier matches here, so it serves as this match's index;
      // counting goes on after the page is full.
      if (total >= filter.offset && page.size() < filter.limit)
        page.push_back(Json(*link));
      ++total;
    }
  }
  return {{"links", std::move(page)},
          {"total", total},
          {"offset", filter.offset},
          {"counts", Counts()},
          {"daemons", Daemons()}};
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
  // All or nothing: one refused url keeps the whole request out. Blank entries are only skipped,
  // so an empty result with invalid empty means there was nothing to add.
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
    // Goes before any change to links_: if the store throws, the list in memory is as it was. It
    // also fills in the ids and positions copied below.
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
      events_.Send("link", JsonText(j));
      made.push_back(std::move(j));
    }
    counts_[static_cast<size_t>(LinkState::kQueued)] += added.size();
    PublishCounts();
  }
  changed_.notify_all();
  return made;
}

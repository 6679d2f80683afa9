/*
 * Keeps visitor sessions and their captcha image tokens in memory, bounded in number. Join finds
 * or opens a session; the other public calls look it up by id, or by a token that leads back to
 * its id, and treat an unknown one as empty or refused. Public methods lock mutex_, which is not
 * recursive, so they must not call one another; the private helpers rely on the caller's lock.
 */
#include "sessions.h"

namespace {

// Bounds that keep a long-running simulator's memory flat: clients without
// a cookie jar open a session per request.
constexpr std::size_t kMaxSessions = 4096;
constexpr std::size_t kTokensPerSession = 8;

// Kalvora's alphabet leaves out characters that look alike in its font.
constexpr std::string_view kKalvoraAlphabet = "abcdefhkmnprstuvwxyz2345678";

} // namespace

std::string RandomCaptchaCode(Service service, std::mt19937_64 &random) {
  std::string code;
  switch (service) {
  case Service::kTessivo:
    for (int i = 0; i < 4; ++i)
      code += static_cast<char>('0' + random() % 10);
    break;
  case Service::kKalvora:
    for (int i = 0; i < 3; ++i)
      code += kKalvoraAlphabet[random() % kKalvoraAlphabet.size()];
    break;
  case Service::kDurmelle:
    break;
  }
  return code;
}

SessionStore::SessionStore(std::string fixedCode)
    : random_(std::random_device{}()), fixedCode_(std::move(fixedCode)) {}

std::string SessionStore::RandomHex(std::size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(digits, '0');
  for (char &c : out)
    c = kHex[random_() % 16];
  return out;
}

// A fixed code applies to every service, even Durmelle, whose generated code is empty.
std::string SessionStore::NewCode(Service service) {
  if (!fixedCode_.empty())
    return fixedCode_;
  return RandomCaptchaCode(service, random_);
}

void SessionStore::Evict(const std::string &sid) {
  const auto it = sessions_.find(sid);
  if (it == sessions_.end())
    return;
  // Tokens go first, while the session still lists them; otherwise tokens_ would keep entries for
  // an ended session. The id stays in age_, which the caller must pop.
  for (const std::string &token : it->second.tokens)
    tokens_.erase(token);
  sessions_.erase(it);
}

std::string SessionStore::Join(std::string_view sid, Service service,
                               bool &created) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(sid);
  // A live sid of another service falls through to a new session, and the old one stays until it
  // ages out.
  if (it != sessions_.end() && it->second.service == service) {
    created = false;
    return it->first;
  }
  std::string id;
  do {
    id = RandomHex(32);
  } while (sessions_.count(id) != 0);
  sessions_.emplace(id, Session{service, NewCode(service), {}, {}});
  age_.push_back(id);
  // Age counts from creation, since rejoining does not move an id in age_: session 4097 evicts the
  // first one opened, even if it is in use. Evict gets a reference into age_, so the pop must
  // follow it.
  while (age_.size() > kMaxSessions) {
    Evict(age_.front());
    age_.pop_front();
  }
  created = true;
  return id;
}

std::string SessionStore::Code(const std::string &sid) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(sid);
  return it == sessions_.end() ? std::string() : it->second.code;
}

std::string SessionStore::IssueCaptcha(const std::string &sid) {
  std::lock_guard lock(mutex_);
  std::string token;
  do {
    token = RandomHex(20);
  } while (tokens_.count(token) != 0);
  const auto it = sessions_.find(sid);
  if (it == sessions_.end())
    return token; // an image nobody can fetch, as for an ended session
  Session &session = it->second;
  session.tokens.push_back(token);
  tokens_.emplace(token, sid);
  // The ninth token drops the session's first from both containers, so that older image no longer
  // resolves to a code.
  while (session.tokens.size() > kTokensPerSession) {
    tokens_.erase(session.tokens.front());
    session.tokens.pop_front();
  }
  return token;
}

std::string SessionStore::CodeOfToken(std::string_view token) const {
  std::lock_guard lock(mutex_);
  const auto owner = tokens_.find(token);
  if (owner == tokens_.end())
    return {};
  const auto it = sessions_.find(owner->second);
  return it == sessions_.end() ? std::string() : it->second.code;
}

void SessionStore::AllowDownload(const std::string &sid,
                                 const std::string &fileId) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(sid);
  if (it != sessions_.end())
    it->second.files.insert(fileId);
}

void SessionStore::ForbidDownload(std::string_view sid,
                                  const std::string &fileId) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(sid);
  if (it != sessions_.end())
    it->second.files.erase(fileId);
}

bool SessionStore::MayDownload(std::string_view sid, Service service,
                               const std::string &fileId) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(sid);
  // The service must match too, so a sid from one service opens no files under another.
  return it != sessions_.end() && it->second.service == service &&
         it->second.files.count(fileId) != 0;
}

// Visitor sessions, named by the "sid" cookie: each belongs to one service,
// has one captcha code, and records the files it may download.
#ifndef PLG_SIM_SESSIONS_H
#define PLG_SIM_SESSIONS_H

#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>

enum class Service { kTessivo, kKalvora, kDurmelle };

// A captcha code as the service makes them: Tessivo four digits, Kalvora
// three characters of its alphabet, Durmelle none (it has no captcha).
std::string RandomCaptchaCode(Service service, std::mt19937_64 &random);

class SessionStore {
public:
  // fixedCode: the code of every session's captcha; empty for a random code
  // per session.
  explicit SessionStore(std::string fixedCode);

  // sid when it names a live session of service; otherwise a new session's
  // id, and created is set.
  std::string Join(std::string_view sid, Service service, bool &created);

  // The session's captcha code; empty for an unknown session.
  std::string Code(const std::string &sid) const;

  // A new image token for the session's captcha.
  std::string IssueCaptcha(const std::string &sid);
  // The code that the token's image shows; empty for an unknown token.
  std::string CodeOfToken(std::string_view token) const;

  void AllowDownload(const std::string &sid, const std::string &fileId);
  bool MayDownload(std::string_view sid, Service service,
                   const std::string &fileId) const;
  // Takes back what AllowDownload gave: the next download is refused.
  void ForbidDownload(std::string_view sid, const std::string &fileId);

private:
  struct Session {
    Service service;
    std::string code;
    std::set<std::string> files;
    std::deque<std::string> tokens;
  };

  std::string RandomHex(std::size_t digits);
  std::string NewCode(Service service);
  void Evict(const std::string &sid);

  mutable std::mutex mutex_;
  std::mt19937_64 random_;
  std::string fixedCode_;
  std::map<std::string, Session, std::less<>> sessions_;
  std::deque<std::string> age_; // session ids, oldest first
  std::map<std::string, std::string, std::less<>> tokens_; // token -> sid
};

#endif

// serve's aria2 daemons: which one takes the next link, and what each
// tells of the links it has, asked in one call a second per daemon.
#ifndef PLGHOST_ARIA2_POOL_H
#define PLGHOST_ARIA2_POOL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "download/aria2_rpc.h"

inline constexpr int kDefaultAria2Limit = 5;
inline constexpr int kMaxAria2Limit = 1000;
inline constexpr double kDefaultAria2DownAfter = 30;

struct Aria2Daemon {
  std::string rpcUrl; // as called, a user:password@ part included
  std::string secret;
  int limit = kDefaultAria2Limit; // transfers at once
};

// What a daemon told of one link's download.
struct Aria2Seen {
  enum class Kind {
    kProgress, // under way
    kComplete, // path is the file on the daemon's disk
    kExpired,  // the server refused the direct link: resolve it again
    kGone,     // the daemon knows the GID no longer: resolve it again
    kLost,     // the daemon stopped answering: resolve it again
    kFailed,   // message says why
  };
  Kind kind = Kind::kProgress;
  std::string gid;
  int64_t completed = 0;
  int64_t total = -1; // -1 while unknown
  int64_t speed = 0;
  std::string path;
  std::string message;
};

// What one answer of aria2 about gid means for its link.
Aria2Seen ClassifyAria2Status(const std::string &gid,
                              const Aria2GidStatus &answer);

// The load of one daemon, as the API shows it.
struct Aria2Load {
  std::string rpc; // shown
  int active = 0;
  int limit = 0;
  bool answering = false;
};

class Aria2Pool {
public:
  using Clock = std::chrono::steady_clock;
  using Listener = std::function<void(const Aria2Seen &)>;
  // A caller of that daemon's RPC; each follower and each hand-off has its
  // own, as a connection takes one call at a time.
  using MakeCaller =
      std::function<std::unique_ptr<Aria2Caller>(const Aria2Daemon &)>;

  // A daemon that has not answered for downAfterSeconds loses its links.
  Aria2Pool(std::vector<Aria2Daemon> daemons, double downAfterSeconds,
            double maxTimeSeconds = kDefaultMaxTimeSeconds);
  Aria2Pool(std::vector<Aria2Daemon> daemons, double downAfterSeconds,
            MakeCaller makeCaller, std::function<Clock::time_point()> now);
  ~Aria2Pool();
  Aria2Pool(const Aria2Pool &) = delete;
  Aria2Pool &operator=(const Aria2Pool &) = delete;

  // One follower thread per daemon, asking at most once a second.
  void Start();
  void Stop();
  // One round of following daemon index: its status call, the listeners
  // told, and its orphans removed once it answers.
  void Follow(size_t index);

  // Holds a transfer's room on the answering daemons while its link is
  // resolved and handed over; false when they are full. Each true is given
  // back by Release once the link was added or not.
  bool Reserve();
  void Release();

  struct Handed {
    std::string daemon; // shown
    std::string gid;
  };
  // aria2.addUri of url with options on the answering daemon with the
  // most room (the next one when it fails); listener is then told under
  // key what is seen of it. While every daemon is full or silent it waits,
  // for the down-after time at most, or until stop or a stop signal.
  // The GID is chosen here and told to placing before each addUri, so
  // that a caller who keeps it finds the download again whatever happens
  // to either side during the call.
  std::optional<Handed>
  Add(int64_t key, const std::string &url, const nlohmann::json &options,
      Listener listener, const std::atomic<bool> *stop, std::string &error,
      const std::function<void(const Handed &)> &placing = {});
  // Follows gid on the daemon shown as daemon again (after a restart);
  // false when no such daemon is in the pool.
  bool Attach(int64_t key, const std::string &daemon, const std::string &gid,
              Listener listener);
  // Stops following key; with removeThere its download is removed on the
  // daemon, now or once it answers again.
  void Drop(int64_t key, bool removeThere);

  std::vector<Aria2Load> Loads();

private:
  struct Followed {
    std::string gid;
    Listener listener;
  };
  struct Member {
    Aria2Daemon daemon;
    std::string shown;
    std::map<int64_t, Followed> links;
    std::vector<std::string> orphans; // GIDs to remove once it answers
    int adding = 0;                   // addUri calls under way
    Clock::time_point lastAnswer;
    bool answering = true;
  };

  // The index of the answering daemon with the most room, but those
  // tried, or nothing.
  std::optional<size_t> Choose(const std::vector<size_t> &tried) const;
  int Room(const Member &m) const;
  void FollowerLoop(size_t index);

  std::vector<Member> members_;
  std::chrono::duration<double> downAfter_;
  MakeCaller makeCaller_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int reserved_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> followers_;
};

#endif

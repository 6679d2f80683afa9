// The queue of plghost serve on disk: one SQLite database, so that nothing
// is lost when the process ends, however it ends.
#ifndef PLGHOST_QUEUE_STORE_H
#define PLGHOST_QUEUE_STORE_H

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A link's state; one byte in memory, its name in the database and the API.
enum class LinkState : uint8_t {
  kQueued,
  kResolving,
  kCaptcha,
  kDownloading,
  kPaused,
  kDone,
  kFailed,
};
constexpr int kLinkStates = 7;

std::string_view StateName(LinkState state);
// The state of a name; nothing for a name that is none.
std::optional<LinkState> StateNamed(std::string_view name);

// A link's lasting part: what survives a restart.
struct StoredLink {
  int64_t id = 0;
  std::string url;
  std::string plugin;
  std::string file; // a name inside the output folder, or empty
  std::string error;
  int64_t size = -1; // -1: not known
  int64_t received = 0;
  int64_t added = 0;    // unix seconds
  int64_t position = 0; // the order of the queue
  LinkState state = LinkState::kQueued;
  // The aria2 daemon (as shown) and its GID of a link handed to one.
  std::string daemon;
  std::string gid;
  std::string where; // the file's path on the daemon's disk
};

class QueueStore {
public:
  // Opens (making it when missing) the database at path; throws
  // std::runtime_error when it cannot.
  explicit QueueStore(const std::filesystem::path &path);
  ~QueueStore();
  QueueStore(const QueueStore &) = delete;
  QueueStore &operator=(const QueueStore &) = delete;

  // Every link, in the queue's order.
  std::vector<StoredLink> All();
  // Adds the links in one transaction at the queue's end; their ids and
  // positions are filled in.
  void Add(std::vector<StoredLink> &links);
  // Writes everything of link but its id, url and added time.
  void Update(const StoredLink &link);
  // Removes the links of ids, in one transaction.
  void Remove(const std::vector<int64_t> &ids);
  void Remove(int64_t id) { Remove(std::vector<int64_t>{id}); }
  // What was under way when the process ended goes back to the queue;
  // with keepHandedOff, but the downloads an aria2 daemon has.
  void Requeue(bool keepHandedOff);

private:
  void Exec(const char *sql);
  // Adds the columns an older store was made without.
  void Upgrade();
  sqlite3_stmt *Prepare(const char *sql);
  void Finalize();
  std::mutex mutex_;
  sqlite3 *db_ = nullptr;
  // Prepared once: a row written is a bind and a step.
  sqlite3_stmt *insert_ = nullptr, *update_ = nullptr, *remove_ = nullptr,
               *last_ = nullptr;
};

#endif

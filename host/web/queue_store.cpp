/*
 * Keeps the links in one SQLite table, so that the queue outlasts the process. The constructor
 * opens the file, creates or upgrades the table and then prepares the statements that run often;
 * rarer queries are prepared where they are used. Public methods take mutex_ for their whole run,
 * because the prepared statements and the connection's last row id are shared. Failures of SQLite
 * surface as std::runtime_error, and changes to several rows run in a transaction that is rolled
 * back before the error goes on.
 */
#include "web/queue_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

// Indexed by LinkState, so the order must follow the enum. The words are also what the state
// column holds and what the SQL of Requeue spells out: a renamed one makes rows already stored
// read as unknown.
constexpr std::array<std::string_view, kLinkStates> kStateNames = {
    "queued", "resolving", "captcha", "downloading",
    "paused", "done",      "failed"};

// Reads the message of the connection's latest failure, so it has to run before another call on db
// replaces it.
[[noreturn]] void Throw(sqlite3 *db) {
  throw std::runtime_error(std::string("queue database: ") +
                           sqlite3_errmsg(db));
}

// One use of a prepared statement: its bindings, its rows, and a reset at
// the end of the scope so that it is ready for the next.
class Use {
public:
  explicit Use(sqlite3_stmt *stmt) : stmt_(stmt) {}
  // A reset alone keeps the bound values, hence the second call. The result of the reset is
  // dropped, since Step has already thrown for a failed run.
  ~Use() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Use(const Use &) = delete;
  Use &operator=(const Use &) = delete;

  // Parameters count from 1 here, while the columns read by Int, Null and Text count from 0.
  Use &Bind(int i, int64_t value) {
    sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  Use &Bind(int i, const std::string &value) {
    // SQLITE_TRANSIENT has SQLite copy the bytes, so value may be gone by the time of Step.
    sqlite3_bind_text(stmt_, i, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Use &Bind(int i, LinkState state) {
    const std::string_view name = StateName(state);
    // No copy is needed: the names are string literals, which live as long as the program.
    sqlite3_bind_text(stmt_, i, name.data(), static_cast<int>(name.size()),
                      SQLITE_STATIC);
    return *this;
  }
  // A size of -1 is stored as NULL: not known.
  Use &BindSize(int i, int64_t value) {
    if (value < 0)
      sqlite3_bind_null(stmt_, i);
    else
      sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  // true while there is a row.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
      return true;
    if (rc != SQLITE_DONE)
      Throw(sqlite3_db_handle(stmt_));
    return false;
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool Null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
  }
  std::string Text(int column) const {
    // The text is fetched before its byte count, as the fetch may convert the value and change its
    // length. A NULL column comes back as an empty string.
    const auto *text =
        reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, sqlite3_column_bytes(stmt_, column))
                : std::string();
  }

private:
  sqlite3_stmt *stmt_;
};

// A statement prepared for one use only.
class Once {
public:
  Once(sqlite3 *db, const char *sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      Throw(db);
  }
  ~Once() { sqlite3_finalize(stmt_); }
  Once(const Once &) = delete;
  Once &operator=(const Once &) = delete;
  sqlite3_stmt *get() const { return stmt_; }

private:
  sqlite3_stmt *stmt_ = nullptr;
};

} // namespace

std::string_view StateName(LinkState state) {
  return kStateNames[static_cast<size_t>(state)];
}

std::optional<LinkState> StateNamed(std::string_view name) {
  for (size_t i = 0; i < kStateNames.size(); ++i) {
    if (kStateNames[i] == name)
      return static_cast<LinkState>(i);
  }
  return std::nullopt;
}

QueueStore::QueueStore(const std::filesystem::path &path) {
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                          SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open usually still leaves a handle that holds the message and must be closed; it is
    // null only when memory ran out. The text is copied before the close frees it.
    const std::string error = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path.string() + ": " + error);
  }
  // A lock held by another connection is waited for up to 5 seconds before a call fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  try {
    // WAL: a commit is one append, and survives the process being killed;
    // NORMAL loses at most the last commits to a power cut, never the file.
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    Exec("CREATE TABLE IF NOT EXISTS links ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL, "
         "plugin TEXT NOT NULL DEFAULT '', state TEXT NOT NULL, "
         "file TEXT NOT NULL DEFAULT '', size INTEGER, "
         "received INTEGER NOT NULL DEFAULT 0, "
         "error TEXT NOT NULL DEFAULT '', added INTEGER NOT NULL, "
         "position INTEGER NOT NULL, daemon TEXT NOT NULL DEFAULT '', "
         "gid TEXT NOT NULL DEFAULT '', "
         "daemon_path TEXT NOT NULL DEFAULT '')");
    // Has to come before the statements below, which name the columns it may add and would not
    // prepare without them.
    Upgrade();
    insert_ = Prepare("INSERT INTO links (url, plugin, state, file, size, "
                      "received, error, added, position, daemon, gid, "
                      "daemon_path) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    update_ = Prepare("UPDATE links SET plugin = ?, state = ?, file = ?, "
                      "size = ?, received = ?, error = ?, position = ?, "
                      "daemon = ?, gid = ?, daemon_path = ? WHERE id = ?");
    remove_ = Prepare("DELETE FROM links WHERE id = ?");
    last_ = Prepare("SELECT COALESCE(MAX(position), 0) FROM links");
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the cleanup is repeated here.
    // Statements go first: sqlite3_close refuses a connection that still has some.
    Finalize();
    sqlite3_close(db_);
    throw;
  }
}

QueueStore::~QueueStore() {
  Finalize();
  sqlite3_close(db_);
}

sqlite3_stmt *QueueStore::Prepare(const char *sql) {
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK) {
    Throw(db_);
  }
  return stmt;
}

void QueueStore::Finalize() {
  for (sqlite3_stmt *stmt : {insert_, update_, remove_, last_})
    sqlite3_finalize(stmt);
  insert_ = update_ = remove_ = last_ = nullptr;
}

void QueueStore::Upgrade() {
  std::vector<std::string> have;
  {
    const Once info(db_, "PRAGMA table_info(links)");
    Use columns(info.get());
    while (columns.Step())
      have.push_back(columns.Text(1));
  }
  for (const char *column : {"daemon", "gid", "daemon_path"}) {
    if (std::find(have.begin(), have.end(), column) == have.end()) {
      Exec(("ALTER TABLE links ADD COLUMN " + std::string(column) +
            " TEXT NOT NULL DEFAULT ''")
               .c_str());
    }
  }
}

// Takes no lock: callers hold mutex_, which cannot be locked twice, or are still constructing.
void QueueStore::Exec(const char *sql) {
  char *error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("queue database: " + text);
  }
}

std::vector<StoredLink> QueueStore::All() {
  std::lock_guard<std::mutex> lock(mutex_);
  const Once statement(db_,
                       "SELECT id, url, plugin, state, file, size, received, "
                       "error, added, position, daemon, gid, daemon_path "
                       "FROM links "
                       "ORDER BY position, id");
  // Declared after its statement and so destroyed before it: the reset must not reach a finalized
  // statement.
  Use select(statement.get());
  std::vector<StoredLink> links;
  while (select.Step()) {
    StoredLink link;
    link.id = select.Int(0);
    link.url = select.Text(1);
    link.plugin = select.Text(2);
    // A state this plghost does not know is run again.
    link.state = StateNamed(select.Text(3)).value_or(LinkState::kQueued);
    link.file = select.Text(4);
    link.size = select.Null(5) ? -1 : select.Int(5);
    link.received = select.Int(6);
    link.error = select.Text(7);
    link.added = select.Int(8);
    link.position = select.Int(9);
    link.daemon = select.Text(10);
    link.gid = select.Text(11);
    link.where = select.Text(12);
    links.push_back(std::move(link));
  }
  return links;
}

void QueueStore::Add(std::vector<StoredLink> &links) {
  std::lock_guard<std::mutex> lock(mutex_);
  // IMMEDIATE takes the write lock at once, so no other connection can add a row between reading
  // the highest position and the inserts.
  Exec("BEGIN IMMEDIATE");
  try {
    int64_t position = 0;
    {
      Use last(last_);
      last.Step();
      position = last.Int(0);
    }
    for (StoredLink &link : links) {
      // Positions go on from the highest stored: after 7, two links get 8 and 9; in an empty table
      // the first gets 1.
      link.position = ++position;
      Use insert(insert_);
      insert.Bind(1, link.url)
          .Bind(2, link.plugin)
          .Bind(3, link.state)
          .Bind(4, link.file)
          .BindSize(5, link.size)
          .Bind(6, link.received)
          .Bind(7, link.error)
          .Bind(8, link.added)
          .Bind(9, link.position)
          .Bind(10, link.daemon)
          .Bind(11, link.gid)
          .Bind(12, link.where);
      insert.Step();
      link.id = sqlite3_last_insert_rowid(db_);
    }
    Exec("COMMIT");
  } catch (...) {
    // Called directly, not through Exec, whose own throw would replace the error being passed on.
    // After a rollback the ids and positions already set in links belong to no row.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// url and added are never rewritten. The numbering differs from that of the insert, with the id
// last; an id without a row changes nothing and is no error.
void QueueStore::Update(const StoredLink &link) {
  std::lock_guard<std::mutex> lock(mutex_);
  Use update(update_);
  update.Bind(1, link.plugin)
      .Bind(2, link.state)
      .Bind(3, link.file)
      .BindSize(4, link.size)
      .Bind(5, link.received)
      .Bind(6, link.error)
      .Bind(7, link.position)
      .Bind(8, link.daemon)
      .Bind(9, link.gid)
      .Bind(10, link.where)
      .Bind(11, link.id);
  update.Step();
}

void QueueStore::Remove(const std::vector<int64_t> &ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  Exec("BEGIN IMMEDIATE");
  try {
    for (const int64_t id : ids) {
      Use remove(remove_);
      remove.Bind(1, id);
      remove.Step();
    }
    Exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void QueueStore::Requeue(bool keepHandedOff) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The order counts: a resolving link with a GID becomes downloading first, so the second
  // statement passes over it, while one without a GID is queued. Paused, done and failed links
  // stay as they are either way.
  if (keepHandedOff) {
    // A link ended while its addUri was under way has its GID kept: it is
    // followed, and resolved again if the daemon never took it.
    Exec("UPDATE links SET state = 'downloading' "
         "WHERE state = 'resolving' AND gid != ''");
    Exec("UPDATE links SET state = 'queued' "
         "WHERE state IN ('resolving', 'captcha') "
         "OR (state = 'downloading' AND gid = '')");
  } else {
    Exec("UPDATE links SET state = 'queued', daemon = '', gid = '', "
         "daemon_path = '' "
         "WHERE state IN ('resolving', 'captcha', 'downloading')");
  }
}

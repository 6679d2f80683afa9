/*
 * Keeps the queue's links in one SQLite table, creating it when missing. Statement wraps a
 * prepared statement: values are bound from 1, rows stepped through and columns read from 0, and a
 * failed prepare or step is thrown. All, Add, Update, Remove and Requeue hold mutex_ for their
 * whole work. Exec does not lock, because Add and Requeue call it with the mutex already held.
 */
#include "web/queue_store.h"

#include <sqlite3.h>

#include <stdexcept>

namespace {

// A prepared statement, finalized with the scope.
class Statement {
public:
  Statement(sqlite3 *db, const char *sql) : db_(db) {
    // If this throws, the destructor does not run, but a failed prepare leaves stmt_ null and so
    // nothing to finalize.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      Throw();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  Statement &Bind(int i, int64_t value) {
    sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  Statement &Bind(int i, const std::string &value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so value need not live until Step.
    sqlite3_bind_text(stmt_, i, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  // A size of -1 is stored as NULL: not known.
  Statement &BindSize(int i, int64_t value) {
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
      Throw();
    return false;
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool Null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
  }
  std::string Text(int column) const {
    const auto *text =
        reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    // NULL reads as an empty string. The length is asked for after the text, so it counts the
    // bytes of that same UTF-8 form.
    return text ? std::string(text, sqlite3_column_bytes(stmt_, column))
                : std::string();
  }

private:
  [[noreturn]] void Throw() {
    throw std::runtime_error(std::string("queue database: ") +
                             sqlite3_errmsg(db_));
  }
  sqlite3 *db_;
  sqlite3_stmt *stmt_ = nullptr;
};

} // namespace

QueueStore::QueueStore(const std::filesystem::path &path) {
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                          SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before closing. SQLite usually gives a
    // handle even when opening fails, and it must be closed too.
    const std::string error = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path.string() + ": " + error);
  }
  // Waits up to 5 seconds for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  try {
    // WAL: a commit is one append, and survives the process being killed;
    // NORMAL loses at most the last commits to a power cut, never the file.
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    // AUTOINCREMENT never gives out the id of a removed link again, so an old id cannot come to
    // mean another link.
    Exec("CREATE TABLE IF NOT EXISTS links ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL, "
         "plugin TEXT NOT NULL DEFAULT '', state TEXT NOT NULL, "
         "file TEXT NOT NULL DEFAULT '', size INTEGER, "
         "received INTEGER NOT NULL DEFAULT 0, "
         "error TEXT NOT NULL DEFAULT '', added INTEGER NOT NULL, "
         "position INTEGER NOT NULL)");
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the handle is closed here.
    sqlite3_close(db_);
    throw;
  }
}

QueueStore::~QueueStore() { sqlite3_close(db_); }

void QueueStore::Exec(const char *sql) {
  char *error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied first, because the message is freed before the throw.
    const std::string text = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("queue database: " + text);
  }
}

std::vector<StoredLink> QueueStore::All() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Position sets the order; id only settles ties.
  Statement select(db_, "SELECT id, url, plugin, state, file, size, received, "
                        "error, added, position FROM links "
                        "ORDER BY position, id");
  std::vector<StoredLink> links;
  while (select.Step()) {
    StoredLink link;
    link.id = select.Int(0);
    link.url = select.Text(1);
    link.plugin = select.Text(2);
    link.state = select.Text(3);
    link.file = select.Text(4);
    link.size = select.Null(5) ? -1 : select.Int(5);
    link.received = select.Int(6);
    link.error = select.Text(7);
    link.added = select.Int(8);
    link.position = select.Int(9);
    links.push_back(std::move(link));
  }
  return links;
}

void QueueStore::Add(std::vector<StoredLink> &links) {
  std::lock_guard<std::mutex> lock(mutex_);
  // IMMEDIATE takes the write lock now, so no other connection can add rows between reading the
  // highest position and the inserts.
  Exec("BEGIN IMMEDIATE");
  try {
    // An empty table gives 0, so its first link gets position 1; after a highest position of 7,
    // two links get 8 and 9.
    Statement last(db_, "SELECT COALESCE(MAX(position), 0) FROM links");
    last.Step();
    int64_t position = last.Int(0);
    for (StoredLink &link : links) {
      link.position = ++position;
      Statement insert(db_, "INSERT INTO links (url, plugin, state, file, "
                            "size, received, error, added, position) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
      insert.Bind(1, link.url)
          .Bind(2, link.plugin)
          .Bind(3, link.state)
          .Bind(4, link.file)
          .BindSize(5, link.size)
          .Bind(6, link.received)
          .Bind(7, link.error)
          .Bind(8, link.added)
          .Bind(9, link.position);
      insert.Step();
      // Read straight after its insert, before the next one changes it. The id and position go
      // into the caller's links.
      link.id = sqlite3_last_insert_rowid(db_);
    }
    Exec("COMMIT");
  } catch (...) {
    // Called directly rather than through Exec, so that a failing rollback does not replace the
    // error being passed on.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Leaves url and added as they were inserted. An id that is not in the table changes nothing and
// is no error.
void QueueStore::Update(const StoredLink &link) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement update(db_, "UPDATE links SET plugin = ?, state = ?, file = ?, "
                        "size = ?, received = ?, error = ?, position = ? "
                        "WHERE id = ?");
  update.Bind(1, link.plugin)
      .Bind(2, link.state)
      .Bind(3, link.file)
      .BindSize(4, link.size)
      .Bind(5, link.received)
      .Bind(6, link.error)
      .Bind(7, link.position)
      .Bind(8, link.id);
  update.Step();
}

void QueueStore::Remove(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement remove(db_, "DELETE FROM links WHERE id = ?");
  remove.Bind(1, id);
  remove.Step();
}

void QueueStore::Requeue() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the state changes: the file name and received count stay. Paused, done and failed links
  // are left as they are.
  Exec("UPDATE links SET state = 'queued' "
       "WHERE state IN ('resolving', 'captcha', 'downloading')");
}

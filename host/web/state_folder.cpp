/*
 * Claims a state folder for one process: makes it if needed, checks its owner and mode, then locks
 * a pid file in it. The first step that fails ends the sequence and leaves its reason in refusal_
 * and its text in error_. The lock lasts as long as the descriptor in lock_ is open.
 */
#include "web/state_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/printable.h"

namespace fs = std::filesystem;

StateFolder::StateFolder(const fs::path &dir) {
  if (Make(dir) && Check(dir))
    Lock(dir);
}

StateFolder::~StateFolder() {
  if (lock_ >= 0)
    close(lock_); // and with it the lock; the file stays for the next
}

bool StateFolder::Make(const fs::path &dir) {
  std::vector<fs::path> missing;
  std::error_code error;
  // Collects what is missing from the bottom up: for /a/b/c with only /a there, c then b, which
  // the next loop makes in reverse. A dangling symlink counts as present.
  for (fs::path p = dir;
       !p.empty() && !fs::exists(fs::symlink_status(p, error));
       p = p.parent_path()) {
    missing.push_back(p);
    // The root is its own parent, so the walk would never end without this.
    if (p == p.parent_path())
      break;
  }
  for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
    // EEXIST is fine: another process may have made the folder since the look above.
    if (mkdir(p->c_str(), 0700) != 0 && errno != EEXIST) {
      refusal_ = Refusal::kUnsafe;
      error_ = "cannot make the state folder " + Printable(p->string()) + ": " +
               std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool StateFolder::Check(const fs::path &dir) {
  struct stat st {};
  const std::string shown = Printable(dir.string());
  // Set ahead for all the early returns, and cleared only when every check has passed.
  refusal_ = Refusal::kUnsafe;
  if (stat(dir.c_str(), &st) != 0) {
    error_ =
        "cannot use the state folder " + shown + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error_ = "the state folder " + shown + " is no folder";
    return false;
  }
  if (st.st_uid != geteuid()) {
    error_ = "the state folder " + shown + " belongs to another user (uid " +
             std::to_string(st.st_uid) + ")";
    return false;
  }
  // Mode 0775 is refused for its group write bit, 0755 passes.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    error_ = "the state folder " + shown + " can be written by others (mode " +
             mode + "), who could read the token or change the queue";
    return false;
  }
  refusal_ = Refusal::kNone;
  return true;
}

void StateFolder::Lock(const fs::path &dir) {
  const fs::path path = dir / "serve.pid";
  // No O_TRUNC, as the pid of a running holder must stay readable. O_CLOEXEC keeps the lock from
  // living on in a program started from here.
  lock_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_ < 0) {
    refusal_ = Refusal::kUnsafe;
    error_ =
        "cannot open " + Printable(path.string()) + ": " + std::strerror(errno);
    return;
  }
  if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    char held[32] = "";
    const ssize_t n = pread(lock_, held, sizeof held - 1, 0);
    const long pid = n > 0 ? std::strtol(held, nullptr, 10) : 0;
    refusal_ = Refusal::kInUse;
    error_ = "the state folder " + Printable(dir.string()) +
             " is in use by process " +
             (pid > 0 ? std::to_string(pid) : std::string("unknown"));
    close(lock_);
    lock_ = -1;
    return;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // Emptied first, so that a shorter pid leaves no digits of a longer one behind it.
  if (ftruncate(lock_, 0) != 0 || pwrite(lock_, pid.data(), pid.size(), 0) !=
                                      static_cast<ssize_t>(pid.size())) {
    refusal_ = Refusal::kUnsafe;
    error_ = "cannot write " + Printable(path.string()) + ": " +
             std::strerror(errno);
  }
}

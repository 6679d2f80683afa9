#include "download/part_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file_names.h"
#include "download/part_control.h"

namespace fs = std::filesystem;

namespace {

const char kPartSuffix[] = ".part";
// No output folder holds this many files of one name.
constexpr int kMaxNumber = 9999;
// A name leaves room for the suffixes of its part and of the part's control
// file while that is rewritten.
constexpr size_t kMaxPartName = kMaxNameBytes - (sizeof ".part.ctl.new" - 1);

std::string Reason(int error) { return std::strerror(error); }

// Renames from to to unless to exists; EEXIST when it does.
int RenameNoReplace(const fs::path &from, const fs::path &to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  // File systems without the flag: a link fails on an existing name too.
  if (link(from.c_str(), to.c_str()) != 0)
    return errno;
  unlink(from.c_str());
  return 0;
}

} // namespace

PartFile::~PartFile() { Release(); }

PartFile::Claim PartFile::Take(const fs::path &dir, const std::string &name,
                               int64_t expectedSize, bool overwrite) {
  Release();
  dir_ = dir;
  overwrite_ = overwrite;
  offered_ = name;
  int racesLeft = 100;
  for (int n = 0; n <= kMaxNumber; ++n) {
    const std::string candidate = NumberedName(name, n, kMaxPartName);
    const fs::path file = dir / candidate;
    const fs::path part = dir / (candidate + kPartSuffix);
    struct stat there;
    const bool replace = overwrite && n == 0;
    if (lstat(file.c_str(), &there) == 0 && !replace) {
      if (S_ISREG(there.st_mode) && expectedSize >= 0 &&
          there.st_size == expectedSize) {
        file_ = file;
        return Claim::kAlreadyThere;
      }
      continue;
    }
    bool created = true;
    int fd = open(part.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = open(part.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      // A link or some other odd entry where the part would go: not ours.
      if (errno == ELOOP || errno == EISDIR || errno == ENXIO)
        continue;
      error_ = "cannot write " + part.string() + ": " + Reason(errno);
      return Claim::kFailed;
    }
    struct stat opened, named;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd); // another download holds it
      continue;
    }
    // The part may have been put in place, or replaced, between open and
    // lock: then the name is no longer the file that is locked.
    if (stat(part.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
        named.st_dev != opened.st_dev ||
        (!replace && lstat(file.c_str(), &there) == 0)) {
      close(fd);
      if (--racesLeft > 0)
        --n; // look at this name again
      continue;
    }
    fd_ = fd;
    created_ = created;
    part_ = part;
    number_ = n;
    sizeWhenTaken_ = opened.st_size;
    return Claim::kTaken;
  }
  error_ = "no free name for " + name + " in " + dir.string();
  return Claim::kFailed;
}

bool PartFile::Place() {
  if (fd_ < 0)
    return false;
  if (overwrite_) {
    file_ = dir_ / NumberedName(offered_, number_, kMaxPartName);
    if (rename(part_.c_str(), file_.c_str()) != 0) {
      error_ = "cannot rename " + part_.string() + ": " + Reason(errno);
      return false;
    }
  } else {
    int error = EEXIST;
    // The name the part was taken for first, then the next free ones.
    for (int n = number_; error == EEXIST && n <= kMaxNumber; ++n) {
      file_ = dir_ / NumberedName(offered_, n, kMaxPartName);
      error = RenameNoReplace(part_, file_);
    }
    if (error != 0) {
      error_ = "cannot rename " + part_.string() + ": " + Reason(error);
      return false;
    }
  }
  created_ = false;
  unlink(ControlPath(part_).c_str());
  close(fd_);
  fd_ = -1;
  return true;
}

void PartFile::Release() {
  if (fd_ < 0)
    return;
  struct stat st;
  if (created_ && fstat(fd_, &st) == 0 && st.st_size == 0) {
    unlink(part_.c_str());
    unlink(ControlPath(part_).c_str());
  }
  close(fd_);
  fd_ = -1;
  created_ = false;
}

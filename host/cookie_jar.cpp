/*
 * Builds the whole jar in memory, writes it to a temporary file, then renames that over the
 * target.
 */
#include "cookie_jar.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "work_dir.h"

bool WriteCookieJar(const std::string &path,
                    const std::vector<std::string> &lines, std::string &error) {
  std::string text = "# Netscape HTTP Cookie File\n";
  for (const std::string &line : lines)
    text += line + "\n";

  // mkstemp makes the file with O_EXCL and mode 0600 whatever the umask.
  std::string temporary = path + ".XXXXXX";
  // The template's X characters are overwritten in place, so temporary then holds the real name
  // that rename and unlink need.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot write the cookie jar " + path + ": " + strerror(errno);
    return false;
  }
  const bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
                       WriteAll(fd, text.data(), text.size());
  const int writeErrno = errno;
  // close comes first in the test so that the descriptor is released even after a failed write;
  // writeErrno keeps the earlier error from being overwritten by close.
  if (close(fd) != 0 || !written) {
    error = "cannot write the cookie jar " + path + ": " +
            strerror(written ? errno : writeErrno);
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write the cookie jar " + path + ": " + strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

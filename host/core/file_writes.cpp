/*
 * Compares resolved paths to tell whether a name stays in its folder, and writes buffers whole
 * through WriteAll. WriteFileNoFollow does not consult IsInside, so a caller that needs both rules
 * calls both. A failed write comes back as false, while MakePrivateTempDir throws.
 */
#include "core/file_writes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

bool IsInside(const fs::path &dir, const std::string &path) {
  if (path.empty())
    return false;
  std::error_code error;
  const fs::path base = fs::canonical(dir, error);
  if (error)
    return false;
  const fs::path target = fs::weakly_canonical(fs::absolute(path), error);
  if (error)
    return false;
  auto b = base.begin();
  auto t = target.begin();
  // Compared by component, not by character: for /work/a the target /work/ab differs in its last
  // component and is outside, though the text starts alike.
  for (; b != base.end(); ++b, ++t) {
    if (t == target.end() || *t != *b)
      return false;
  }
  return t != target.end();
}

bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteFileNoFollow(const std::string &path, const std::string &bytes) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
           0644);
  if (fd < 0)
    return false;
  const bool written = WriteAll(fd, bytes.data(), bytes.size());
  // close stands first so that the descriptor is released after a failed write too; its own error
  // also makes the result false.
  return close(fd) == 0 && written;
}

fs::path MakePrivateTempDir(const std::string &prefix) {
  std::string pattern =
      (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot create a directory in " +
                                fs::temp_directory_path().string());
  }
  return pattern;
}

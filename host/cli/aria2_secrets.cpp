#include "cli/aria2_secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/printable.h"

namespace {

std::string Trimmed(const std::string &text) {
  const size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos)
    return {};
  return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

} // namespace

bool ReadAria2SecretFile(const std::string &path, Aria2SecretFile &secrets,
                         std::string &error) {
  const std::string shown = "--aria2-secret-file " + Printable(path);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = shown + ": cannot be opened";
    return false;
  }
  // Looked at on what was opened, so that the file read is the one checked.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = shown + ": not a regular file";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    close(fd);
    error = shown + ": group or others may read it (mode " + Mode(st.st_mode) +
            "); make it the owner's only: chmod 600 " + Printable(path);
    return false;
  }
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1 << 20))
    text.append(buffer, static_cast<size_t>(n));
  close(fd);
  if (n < 0) {
    error = shown + ": cannot be read";
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    line = Trimmed(line);
    if (line.empty() || line[0] == '#')
      continue;
    const size_t gap = line.find_first_of(" \t");
    if (gap == std::string::npos) {
      if (!secrets.forAll.empty()) {
        error = shown + ":" + std::to_string(number) +
                ": a second line for every daemon";
        return false;
      }
      secrets.forAll = line;
    } else {
      secrets.byUrl[line.substr(0, gap)] = Trimmed(line.substr(gap));
    }
  }
  return true;
}

bool ServeDaemons(const Options &o, std::vector<Aria2Daemon> &daemons,
                  std::string &error) {
  Aria2SecretFile file;
  if (!o.aria2SecretFile.empty() &&
      !ReadAria2SecretFile(o.aria2SecretFile, file, error)) {
    return false;
  }
  const char *variable = std::getenv(kAria2SecretVariable);
  const std::string fallback = !file.forAll.empty()     ? file.forAll
                               : !o.aria2Secret.empty() ? o.aria2Secret
                               : variable               ? variable
                                                        : "";
  std::vector<std::string> urls = o.aria2Rpcs;
  if (urls.empty())
    urls.push_back(kDefaultAria2Rpc);
  for (const std::string &url : urls) {
    auto it = file.byUrl.find(url);
    if (it == file.byUrl.end())
      it = file.byUrl.find(ShownRpcUrl(url));
    daemons.push_back(
        {url, it != file.byUrl.end() ? it->second : fallback, o.aria2Limit});
  }
  return true;
}

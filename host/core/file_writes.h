// Writes to files whose names or folders come from outside: the rule that
// keeps a write inside its folder (the plug-ins' work folders), whole
// writes, no symbolic link followed, private temp folders.
#ifndef PLGHOST_FILE_WRITES_H
#define PLGHOST_FILE_WRITES_H

#include <filesystem>
#include <string>

// Whether path names an entry strictly inside dir once ".", ".." and the
// symbolic links of its existing part are resolved.
bool IsInside(const std::filesystem::path &dir, const std::string &path);

// Writes all size bytes of data to fd, as many write calls as it takes;
// false when one fails.
bool WriteAll(int fd, const char *data, size_t size);

// Writes bytes to the file at path, replacing it, without following a
// symbolic link in its last component; false when that fails.
bool WriteFileNoFollow(const std::string &path, const std::string &bytes);

// A fresh private directory (mode 0700) under the system's temp directory.
std::filesystem::path MakePrivateTempDir(const std::string &prefix);

#endif

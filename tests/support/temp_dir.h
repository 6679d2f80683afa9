// A fresh directory for one test, removed with everything in it afterwards.
#ifndef PLG_TESTS_TEMP_DIR_H
#define PLG_TESTS_TEMP_DIR_H

#include <filesystem>
#include <string>

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // The directory with its trailing separator, as a host passes a work
  // directory.
  const std::string &path() const { return path_; }
  // path() followed by name.
  std::string operator/(const std::string &name) const { return path_ + name; }

private:
  std::filesystem::path dir_;
  std::string path_;
};

void WriteFile(const std::string &path, const std::string &content);
// Whether a regular file stands at path.
bool FileIsThere(const std::string &path);
// The file's bytes; empty when it is absent.
std::string ReadFile(const std::string &path);

#endif

/*
 * Gives a test its own directory under the system's temporary path, plus helpers that read and
 * write whole files as raw bytes.
 */
#include "temp_dir.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<unsigned> serial{0};
  std::random_device random;
  for (;;) {
    dir_ = fs::temp_directory_path() / ("plg-test-" + std::to_string(random()) +
                                        "-" + std::to_string(serial++));
    // False means the name is already taken, so another is tried; other errors throw.
    if (fs::create_directory(dir_))
      break;
  }
  // Joining an empty name adds the trailing separator.
  path_ = (dir_ / "").string();
}

TempDir::~TempDir() {
  // Takes the non-throwing overload, as an exception leaving a destructor would end the program.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void WriteFile(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
}

bool FileIsThere(const std::string &path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

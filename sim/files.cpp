/*
 * Serves a file id as an object that can be read at any offset, either from an open descriptor or
 * by computing the bytes. Open first checks the name, then takes an empty dir_ as the sign to
 * search the demo table; otherwise it opens the file inside dir_. Both kinds of content clamp a
 * read to the size fixed at opening and keep no read position, so readers sharing one object do
 * not move each other's place.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

class DiskFile : public FileContent {
public:
  // Takes over fd, which the destructor closes; the caller must not close it afterwards.
  DiskFile(int fd, std::uint64_t size, timespec modified)
      : fd_(fd), size_(size), modified_(modified) {}
  ~DiskFile() override { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  DiskFile(const DiskFile &) = delete;
  DiskFile &operator=(const DiskFile &) = delete;

  std::uint64_t size() const override { return size_; }
  std::int64_t modified() const override { return modified_.tv_sec; }
  std::int64_t modifiedNanoseconds() const override {
    return modified_.tv_nsec;
  }

  std::size_t Read(std::uint64_t offset, char *out,
                   std::size_t n) const override {
    // This must come before the subtraction below, which is unsigned and would wrap for an offset
    // past the end. With size 100 and offset 90, a request for 64 bytes becomes 10.
    if (offset >= size_)
      return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    for (;;) {
      // The result may be shorter than n, and is 0 if the file has shrunk below offset since it
      // was opened.
      const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
      if (got >= 0)
        return static_cast<std::size_t>(got);
      if (errno != EINTR)
        return 0;
    }
  }

private:
  int fd_;
  std::uint64_t size_;
  timespec modified_;
};

class GeneratedFile : public FileContent {
public:
  using Fill = void (*)(std::uint64_t, char *, std::size_t);
  GeneratedFile(std::uint64_t size, Fill fill) : size_(size), fill_(fill) {}

  std::uint64_t size() const override { return size_; }
  // Generated content never changes: one fixed time for all of it.
  std::int64_t modified() const override { return 1767225600; }

  std::size_t Read(std::uint64_t offset, char *out,
                   std::size_t n) const override {
    if (offset >= size_)
      return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    fill_(offset, out, n);
    return n;
  }

private:
  std::uint64_t size_;
  Fill fill_;
};

// Text of 64-byte numbered lines, so that any offset can be filled without
// the bytes before it.
constexpr std::uint64_t kLineLength = 64;
constexpr std::uint64_t kReadmeLines = 64;

void FillReadme(std::uint64_t offset, char *out, std::size_t n) {
  char line[kLineLength + 1];
  // No offset divided by 64 gives this value, so the first pass always builds a line.
  std::uint64_t lineNumber = ~std::uint64_t{0};
  for (std::size_t i = 0; i < n; ++i, ++offset) {
    if (offset / kLineLength != lineNumber) {
      lineNumber = offset / kLineLength;
      std::memset(line, ' ', kLineLength);
      const int used = std::snprintf(
          line, sizeof line,
          "Line %02u of the plgsim demo text. Pack my box with five jugs.",
          static_cast<unsigned>(lineNumber + 1));
      line[used] = ' ';
      line[kLineLength - 1] = '\n';
    }
    out[i] = line[offset % kLineLength];
  }
}

std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Noise that is a function of the offset alone: eight bytes per word.
template <std::uint64_t Seed>
void FillNoise(std::uint64_t offset, char *out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, ++offset) {
    // Offset 13 takes word 1 shifted right by 40 bits, wherever the read began.
    const std::uint64_t word = SplitMix(Seed ^ (offset / 8));
    out[i] = static_cast<char>(word >> (8 * (offset % 8)));
  }
}

} // namespace

FileSet FileSet::FromDirectory(std::filesystem::path dir) {
  FileSet set;
  set.dir_ = std::move(dir);
  return set;
}

FileSet FileSet::Demo() {
  FileSet set;
  set.demo_ = {
      {"readme.txt", kLineLength * kReadmeLines, FillReadme},
      {"sample.bin", 300 * 1024, FillNoise<0x5A3D1E>},
      {"video.bin", 48ull * 1024 * 1024, FillNoise<0x71DE0>},
  };
  return set;
}

bool FileSet::IsServableName(std::string_view name) {
  if (name.empty() || name.front() == '.')
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

std::shared_ptr<const FileContent> FileSet::Open(std::string_view id) const {
  if (!IsServableName(id))
    return nullptr;
  if (dir_.empty()) {
    for (const DemoFile &file : demo_) {
      if (file.name == id)
        return std::make_shared<GeneratedFile>(file.size, file.fill);
    }
    return nullptr;
  }
  const std::string path = (dir_ / std::string(id)).string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  struct stat info {};
  // Asking the descriptor, not the path, makes the type and size those of the file actually
  // opened. A directory can be opened read-only too, hence the type check. No DiskFile owns fd
  // yet, so this branch closes it.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<DiskFile>(
      fd, static_cast<std::uint64_t>(info.st_size), info.st_mtim);
}

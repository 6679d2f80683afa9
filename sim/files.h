// The files that every simulated service offers: the regular files of a
// directory, or generated demo files. Content is read on demand, so a large
// file is never held in memory.
#ifndef PLG_SIM_FILES_H
#define PLG_SIM_FILES_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One opened file: its size, fixed when opened, and reads at any offset.
class FileContent {
public:
  virtual ~FileContent() = default;
  virtual std::uint64_t size() const = 0;
  // When the content last changed, in seconds since the epoch; what the
  // download hosts' validators (ETag, Last-Modified) are made of.
  virtual std::int64_t modified() const = 0;
  // Nanoseconds past modified(), so that a rewrite within one second still
  // gets a new ETag.
  virtual std::int64_t modifiedNanoseconds() const { return 0; }
  // Copies up to n bytes from offset into out; the count copied, 0 past the
  // end or on a read error.
  virtual std::size_t Read(std::uint64_t offset, char *out,
                           std::size_t n) const = 0;
};

class FileSet {
public:
  // The regular files directly in dir.
  static FileSet FromDirectory(std::filesystem::path dir);
  // A few generated files of fixed content, one of them large.
  static FileSet Demo();

  // Whether a name may be a file id: [A-Za-z0-9._-] only, no leading dot.
  static bool IsServableName(std::string_view name);

  // The file named id, or null when there is none.
  std::shared_ptr<const FileContent> Open(std::string_view id) const;

private:
  struct DemoFile {
    std::string name;
    std::uint64_t size;
    void (*fill)(std::uint64_t offset, char *out, std::size_t n);
  };

  std::filesystem::path dir_;
  std::vector<DemoFile> demo_;
};

#endif

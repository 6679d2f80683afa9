// A download's file while it arrives: "NAME.part" in the output folder,
// held with an exclusive lock (flock) from the moment it is chosen until it
// is put in place as NAME, so that no two downloads, in one plghost or in
// several, ever write the same file. A file already there is never
// replaced unless that is asked for.
#ifndef PLGHOST_PART_FILE_H
#define PLGHOST_PART_FILE_H

#include <cstdint>
#include <filesystem>
#include <string>

class PartFile {
public:
  enum class Claim {
    kTaken,        // a ".part" is ours: fd() writes it
    kAlreadyThere, // a file of the name with the expected size is there
    kFailed,       // nothing can be written in the folder: error()
  };

  PartFile() = default;
  ~PartFile();
  PartFile(const PartFile &) = delete;
  PartFile &operator=(const PartFile &) = delete;

  // Chooses where a download offered as name goes in dir: the first of
  // name, "name.1.ext", "name.2.ext", ... that is not there (or, with
  // overwrite, name itself) and whose ".part" no one else holds. A ".part"
  // left by an earlier run is taken as it is, to be resumed. A name that is
  // there with expectedSize bytes (when that is known, >= 0) ends the search
  // as kAlreadyThere, unless overwrite.
  Claim Take(const std::filesystem::path &dir, const std::string &name,
             int64_t expectedSize, bool overwrite);

  int fd() const { return fd_; }
  // The ".part" file, and its size when it was taken.
  const std::filesystem::path &path() const { return part_; }
  int64_t sizeWhenTaken() const { return sizeWhenTaken_; }
  // kAlreadyThere: the file that is there; after Place: where it went.
  const std::filesystem::path &file() const { return file_; }
  const std::string &error() const { return error_; }

  // Puts the finished ".part" in place under its name, or, when a file of
  // that name appeared meanwhile, under the next free one; replaces nothing
  // unless overwrite was asked for. Then lets go of it.
  bool Place();

  // Lets go of the ".part"; removes it when this claim made it and it is
  // still empty, so that a failed download leaves no litter.
  void Release();

private:
  std::filesystem::path dir_;
  std::string offered_; // the name asked for
  int number_ = 0;      // of the name the part was taken for
  std::filesystem::path part_;
  std::filesystem::path file_;
  std::string error_;
  int fd_ = -1;
  int64_t sizeWhenTaken_ = 0;
  bool created_ = false;
  bool overwrite_ = false;
};

#endif

// Fetching a resolved file into the output directory.
#ifndef PLGHOST_DOWNLOAD_H
#define PLGHOST_DOWNLOAD_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "http_client.h"

struct DownloadOptions {
  bool progressBar = false;
  bool overwrite = false; // replace a file of the same name on purpose
};

struct DownloadResult {
  enum class Outcome {
    kSaved,
    kAlreadyThere, // a file of the name and size was there: nothing fetched
    kNetwork,      // the transfer failed or the server refused the file
    kLocalWrite,   // the output folder could not be written
    kRefused,      // an address on the way was not http or https
  };
  Outcome outcome = Outcome::kNetwork;
  std::string error;
  std::filesystem::path file; // the complete file, or the kept ".part"
  int64_t size = 0;

  bool ok() const {
    return outcome == Outcome::kSaved || outcome == Outcome::kAlreadyThere;
  }
};

// Downloads url with client (and so with its cookies) into outDir: into a
// locked "<name>.part", resumed when one is there, put in place as "<name>"
// once the whole body arrived, never over an existing file (unless
// options.overwrite): the next free name "<name>.1.ext", ... is used. The
// name comes from Content-Disposition or the URL's path, made safe.
DownloadResult DownloadFile(HttpClient &client, const std::string &url,
                            const std::filesystem::path &outDir,
                            const DownloadOptions &options);

#endif

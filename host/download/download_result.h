// How a download ended, and what it left.
#ifndef PLGHOST_DOWNLOAD_RESULT_H
#define PLGHOST_DOWNLOAD_RESULT_H

#include <cstdint>
#include <filesystem>
#include <string>

struct DownloadResult {
  enum class Outcome {
    kSaved,
    kAlreadyThere, // a file of the name and size was there: nothing fetched
    kNetwork,      // the transfer failed or the server refused the file
    kLocalWrite,   // the output folder could not be written
    kRefused,      // an address on the way was not http or https
    kExpired,      // the direct link stopped working while resuming
    kStopped,      // a stop signal came
  };
  Outcome outcome = Outcome::kNetwork;
  std::string error;
  std::filesystem::path file; // the complete file, or the kept ".part"
  int64_t size = 0;
  int transferRetries = 0; // transfers tried again after a cut or "later"
  int segments = 0;        // the most connections that fetched at once

  bool ok() const {
    return outcome == Outcome::kSaved || outcome == Outcome::kAlreadyThere;
  }
};

#endif

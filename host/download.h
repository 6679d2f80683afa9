// Fetching a resolved file into the output directory.
#ifndef PLGHOST_DOWNLOAD_H
#define PLGHOST_DOWNLOAD_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "http_client.h"

struct DownloadResult {
  bool ok = false;
  std::string error;
  std::filesystem::path file; // the complete file, or the kept ".part"
  int64_t size = 0;
};

// Downloads url with client (and so with its cookies) into outDir: into
// "<name>.part", resumed when one is there, renamed to "<name>" once the
// whole body arrived. The name comes from Content-Disposition or the URL's
// path, reduced to a plain file name.
DownloadResult DownloadFile(HttpClient &client, const std::string &url,
                            const std::filesystem::path &outDir,
                            bool progressBar);

// A name from a server, made safe to use as a file name in a directory of
// ours: no directories, no "." or "..", no control bytes.
std::string SafeFileName(const std::string &name);

// The file name a response offers: Content-Disposition's filename*= or
// filename=, else the last segment of the URL's path, percent-decoded.
std::string OfferedFileName(const std::vector<std::string> &headers,
                            const std::string &url);

#endif

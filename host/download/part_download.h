// The transfer of a download into its part: one connection or several,
// resumed from what the part's control file says is there, put in place
// when whole. download.h has the whole story; this is its engine.
#ifndef PLGHOST_PART_DOWNLOAD_H
#define PLGHOST_PART_DOWNLOAD_H

#include <string>

#include "download/download_options.h"
#include "download/download_result.h"
#include "download/part_file.h"
#include "net/http_client.h"

// Fetches url with client into part (taken, and so locked), as options
// say; puts it in place when every byte is there, and lets go of it in
// every case.
DownloadResult FillPart(HttpClient &client, const std::string &url,
                        const DownloadOptions &options, PartFile &part);

#endif

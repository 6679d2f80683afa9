// Fetching a resolved file into the output directory.
#ifndef PLGHOST_DOWNLOAD_H
#define PLGHOST_DOWNLOAD_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "download/content_range.h"
#include "download/download_options.h"
#include "download/download_result.h"
#include "net/http_client.h"

// What a HEAD request of url tells before the file is fetched. HEAD only
// names the file and hints at its size: many servers refuse it or answer
// it otherwise than GET.
struct OfferedFile {
  std::string name;    // made safe: the name to save the file under
  int64_t size = -1;   // announced; -1 when not
  std::string url;     // where the request ended, after redirects
  std::string refusal; // why an address on the way was refused
};
OfferedFile AskForFile(HttpClient &client, const std::string &url);

// Downloads url with client (and so with its cookies) into outDir: into a
// locked "<name>.part", put in place as "<name>" once every byte the
// server announced is there, never over an existing file (unless
// options.overwrite): the next free name "<name>.1.ext", ... is used. The
// name comes from Content-Disposition or the URL's path, made safe.
//
// The first request asks for "bytes=0-" (when more than one segment is
// allowed, or a record of the part exists); a 206 with a size of at least
// twice options.minSegment shares the file out at once in equal pieces
// over up to options.segments connections of the same session, each
// writing its range in place; a connection that is through takes the
// largest range no one fetches, or the second half of the largest one in
// progress (span_plan.h says when). A further connection that the server
// refuses, or answers with the whole file of the same version, is given
// up, and the others go on.
//
// A part is resumed, in this run and in later ones, only while the server
// still offers the same file: its control file ("<name>.part.ctl") keeps
// the size and validators of the first answer and the spans that are
// written; every answer's size, ETag and Last-Modified are compared with
// them, every request after the first asks with If-Range, and the joins of
// answers are compared byte for byte (overlap_checks.h). A file found
// changed is fetched again from the start, as it is now, with a line to
// say so (at most twice a run). A file is put in place only when every
// byte is recorded as written and every comparison agreed. Cut and
// stalled transfers, and statuses that say "later", are retried as
// options.retry says, each connection on its own; a try that brought
// 64 KiB or more starts the count afresh and is followed at once. When
// writing fails (a full disk), the spans written so far are recorded,
// giving back part of the part's room if the record needs it; a part
// that cannot be recorded is removed.
DownloadResult DownloadFile(HttpClient &client, const std::string &url,
                            const std::filesystem::path &outDir,
                            const DownloadOptions &options);

#endif

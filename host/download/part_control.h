// The control file beside a download's part ("NAME.part.ctl"): what the
// server said of the file when the part was started, so that a resume can
// tell whether it still continues the same file, and which bytes of the
// part are the file's. One format for a part fetched over one connection
// and over many. A small text file, written to a temporary name and
// renamed, so it is always whole:
//
//   plghost-part 2
//   size 3145745            (-1: not announced)
//   etag "5f2-3000011"      (line absent: none)
//   last-modified Thu, 01 Jan 2026 00:00:00 GMT
//   done 0 1048576          (bytes 0 to 1048575 are there; one line a span)
//   done 2097152 2359296
//
// A file of the first format ("plghost-part 1", no done lines) was written
// by a plghost that only appended: its part's length is what is there.
#ifndef PLGHOST_PART_CONTROL_H
#define PLGHOST_PART_CONTROL_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "download/byte_ranges.h"

struct PartControl {
  int64_t size = -1;
  std::string etag;
  std::string lastModified;
  ByteRanges done;
  bool appendOnly = false; // the first format: done is the part's length

  // What a resume sends as If-Range: a strong ETag, else the date; empty
  // when there is neither (weak ETags may not be used there).
  std::string Validator() const;
  bool operator==(const PartControl &) const = default;
};

// The control file of the part at partPath.
std::filesystem::path ControlPath(const std::filesystem::path &partPath);

// The control file's content, or nothing when it is missing, unreadable or
// not one (a done span out of order or past the size makes it none).
std::optional<PartControl> ReadPartControl(const std::filesystem::path &path);

// The same, of a control file's text.
std::optional<PartControl> ParsePartControl(const std::string &text);

// The text of the control file in the current format.
std::string FormatPartControl(const PartControl &control);

// Writes it whole, or not at all (false), in the current format.
bool WritePartControl(const std::filesystem::path &path,
                      const PartControl &control);

#endif

/*
 * Turns a part's record into text and back, refusing text whose spans contradict each other or the
 * size. ReadPartControl() loads a file for ParsePartControl(); WritePartControl() stores what
 * FormatPartControl() builds, in the current format whichever one was read.
 */
#include "download/part_control.h"

#include "core/number_text.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char kHeader[] = "plghost-part 2";
const char kAppendOnlyHeader[] = "plghost-part 1";

// A header value kept on one line of the file.
bool OneLine(const std::string &value) {
  // A line break inside a value would end its line early and let the rest be read as another key.
  return value.find_first_of("\r\n") == std::string::npos;
}

} // namespace

std::string PartControl::Validator() const {
  // A weak ETag (W/ prefix) falls through to the date, which may be empty.
  if (!etag.empty() && etag.rfind("W/", 0) != 0)
    return etag;
  return lastModified;
}

fs::path ControlPath(const fs::path &partPath) {
  return partPath.string() + ".ctl";
}

std::optional<PartControl> ParsePartControl(const std::string &text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || (line != kHeader && line != kAppendOnlyHeader))
    return std::nullopt;
  PartControl control;
  control.appendOnly = line == kAppendOnlyHeader;
  bool sized = false;
  // End of the last span read; as spans must ascend, it is also the highest recorded byte
  // position.
  int64_t doneUpTo = 0;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value =
        space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "size") {
      const std::optional<int64_t> size = ParseDecimal(value);
      // "-1" is the one value allowed for an unknown size; other text that is not a number voids
      // the record.
      if (value != "-1" && !size)
        return std::nullopt;
      control.size = size.value_or(-1);
      sized = true;
    } else if (key == "etag") {
      // A value that could not be written back on its line is none.
      control.etag = OneLine(value) ? value : "";
    } else if (key == "last-modified") {
      control.lastModified = OneLine(value) ? value : "";
    } else if (key == "done" && !control.appendOnly) {
      const size_t gap = value.find(' ');
      const auto first = ParseDecimal(value.substr(0, gap));
      const auto end = gap == std::string::npos
                           ? std::nullopt
                           : ParseDecimal(value.substr(gap + 1));
      // After "done 0 100", a span from 50 voids the record, while one from 100 is accepted, since
      // it only touches.
      if (!first || !end || *first < doneUpTo || *end <= *first)
        return std::nullopt;
      control.done.Add(*first, *end);
      doneUpTo = *end;
    }
  }
  // A record without a size line is none. With size 100, a span ending at 100 fits, as ends are
  // exclusive.
  if (!sized || (control.size >= 0 && doneUpTo > control.size))
    return std::nullopt;
  return control;
}

std::optional<PartControl> ReadPartControl(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf()))
    return std::nullopt;
  return ParsePartControl(text.str());
}

std::string FormatPartControl(const PartControl &control) {
  std::ostringstream out;
  out << kHeader << "\nsize " << control.size << "\n";
  if (!control.etag.empty() && OneLine(control.etag))
    out << "etag " << control.etag << "\n";
  if (!control.lastModified.empty() && OneLine(control.lastModified))
    out << "last-modified " << control.lastModified << "\n";
  for (const ByteSpan &span : control.done.spans())
    out << "done " << span.first << " " << span.end << "\n";
  return out.str();
}

bool WritePartControl(const fs::path &path, const PartControl &control) {
  const fs::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc | std::ios::binary);
    out << FormatPartControl(control);
    // Closing flushes the buffer, so a full disk shows in the stream's state before the rename
    // could replace the good record.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  return !error;
}

// The control file beside a part, read from any bytes: what is read is a
// sound control (done spans in order, within the size), it is written back
// and read again unchanged, and the file is read as its text is.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/number_text.h"
#include "download/part_control.h"
#include "fuzz_check.h"

namespace {

std::string Spans(const ByteRanges &ranges) {
  std::string text;
  for (const ByteSpan &span : ranges.spans())
    text += " [" + std::to_string(span.first) + "," + std::to_string(span.end) +
            ")";
  return text;
}

// What ParseDecimal documents: 1 to 18 decimal digits, nothing else.
void CheckDecimal(const std::string &text) {
  const std::optional<int64_t> value = ParseDecimal(text);
  const bool digits = !text.empty() && text.size() <= 18 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  FUZZ_REQUIRE(value.has_value() == digits,
               "ParseDecimal(" << Quoted(text) << ") "
                               << (value ? "took it" : "refused it"));
  if (!value)
    return;
  int64_t want = 0;
  for (char c : text)
    want = want * 10 + (c - '0');
  FUZZ_REQUIRE(*value == want,
               "ParseDecimal(" << Quoted(text) << ") = " << *value);
}

} // namespace

// Input: the bytes of a control file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find_first_of(" \n", start);
    if (end == std::string::npos)
      end = text.size();
    CheckDecimal(text.substr(start, end - start));
    start = end + 1;
  }

  const std::optional<PartControl> control = ParsePartControl(text);
  if (control) {
    FUZZ_REQUIRE(control->size >= -1, "size " << control->size);
    FUZZ_REQUIRE(
        !control->appendOnly || control->done.spans().empty(),
        "a first-format file with done spans:" << Spans(control->done));
    const auto &spans = control->done.spans();
    for (size_t i = 0; i < spans.size(); ++i) {
      FUZZ_REQUIRE(spans[i].first >= 0 && spans[i].first < spans[i].end &&
                       (i == 0 || spans[i - 1].end < spans[i].first) &&
                       (control->size < 0 || spans[i].end <= control->size),
                   "size " << control->size << ", done"
                           << Spans(control->done));
    }
    // Written in the current format, it reads back as it was.
    const std::string written = FormatPartControl(*control);
    const std::optional<PartControl> again = ParsePartControl(written);
    PartControl want = *control;
    want.appendOnly = false;
    FUZZ_REQUIRE(again && *again == want,
                 "written as " << Quoted(written) << ", read back "
                               << (again ? "otherwise" : "as none"));
    FUZZ_REQUIRE(FormatPartControl(*again) == written,
                 Quoted(written) << " is written otherwise the second time");
  }

  // The file on disk reads as its text does.
  char path[] = "/tmp/fuzz-part-control-XXXXXX";
  const int fd = mkstemp(path);
  FUZZ_REQUIRE(fd >= 0, "no temporary file");
  const bool written =
      write(fd, data, size) == static_cast<ssize_t>(size) && close(fd) == 0;
  FUZZ_REQUIRE(written, "cannot write " << path);
  const std::optional<PartControl> read = ReadPartControl(path);
  unlink(path);
  FUZZ_REQUIRE(read == control, "the file reads "
                                    << (read ? "as a control" : "as none")
                                    << ", its text "
                                    << (control ? "as a control" : "as none"));
  return 0;
}

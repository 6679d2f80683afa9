// Retry-After as plghost reads it: delay-seconds or an HTTP date, with
// whatever spaces and tabs around it.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "net/retry_policy.h"

namespace {

std::optional<double> Read(const std::string &field) {
  return RetryAfter({"HTTP/1.1 503 Service Unavailable", field});
}

// Up to seven spaces and tabs, as the bits of pick say.
std::string Blanks(uint8_t pick) {
  std::string blanks;
  for (int i = 0; i < (pick & 7); ++i)
    blanks += (pick >> (3 + i % 5)) & 1 ? '\t' : ' ';
  return blanks;
}

} // namespace

// Input: two bytes for the blanks before and after, then the value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const std::string before = Blanks(in.Byte());
  const std::string after = Blanks(in.Byte());
  const std::string value = in.Text();

  const std::optional<double> plain = Read("Retry-After: " + value);
  FUZZ_REQUIRE(!plain || (std::isfinite(*plain) && *plain >= 0),
               Quoted(value) << " read as " << *plain);
  const std::optional<double> blanked =
      Read("retry-after:" + before + value + after);
  // A date is counted from now, which may pass a second between the two.
  FUZZ_REQUIRE(plain.has_value() == blanked.has_value() &&
                   (!plain || std::fabs(*plain - *blanked) <= 1),
               Quoted(value) << " read as " << plain.value_or(-1) << ", "
                             << Quoted(before + value + after) << " as "
                             << blanked.value_or(-1));
  const size_t start = value.find_first_not_of(" \t");
  const size_t end = value.find_last_not_of(" \t");
  const std::string trimmed =
      start == std::string::npos ? "" : value.substr(start, end + 1 - start);
  if (!trimmed.empty() &&
      trimmed.find_first_not_of("0123456789") == std::string::npos) {
    const double want = trimmed.size() > 9 ? 1e9 : std::stod(trimmed);
    FUZZ_REQUIRE(plain == want, Quoted(value)
                                    << " read as " << plain.value_or(-1));
  }
  return 0;
}

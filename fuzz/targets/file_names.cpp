// The names plghost saves files under: what a response offers
// (Content-Disposition's filename*= and filename=, or the URL's last
// segment), made safe, and its numbered alternatives for a name that is
// taken.
#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/file_names.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "net/response_headers.h"

namespace {

// One plain, visible entry of a folder, of at most maxBytes bytes.
void CheckName(const std::string &name, size_t maxBytes,
               const std::string &what) {
  FUZZ_REQUIRE(!name.empty(), what << " is empty");
  FUZZ_REQUIRE(name.size() <= maxBytes,
               what << " = " << Quoted(name) << " is longer than " << maxBytes);
  FUZZ_REQUIRE(name != "." && name != ".." && name[0] != '.' &&
                   name[0] != ' ' && name.back() != '.' && name.back() != ' ',
               what << " = " << Quoted(name));
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    FUZZ_REQUIRE(c != '/' && c != '\\' && u >= 0x20 && u != 0x7F,
                 what << " = " << Quoted(name));
  }
}

void CheckNumbered(const std::string &name, size_t maxBytes,
                   const std::vector<int> &numbers) {
  std::set<std::string> seen;
  for (const int n : numbers) {
    const std::string numbered = NumberedName(name, n, maxBytes);
    const std::string what = "NumberedName(" + Quoted(name) + ", " +
                             std::to_string(n) + ", " +
                             std::to_string(maxBytes) + ")";
    CheckName(numbered, maxBytes, what);
    // The number is kept whole while there is room for it.
    if (maxBytes < 16)
      continue;
    FUZZ_REQUIRE(n == 0 || numbered != name,
                 what << " is the name itself: " << Quoted(numbered));
    FUZZ_REQUIRE(seen.insert(numbered).second,
                 what << " = " << Quoted(numbered) << " came before");
  }
}

} // namespace

// Input: a byte for a name bound, a byte for how many numbers, then the
// texts Content-Disposition value, URL and a name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const size_t bound = 1 + in.Byte(); // 1 to 256
  const int count = in.Byte() % 24;
  const std::string disposition = in.Text();
  const std::string url = in.Text();
  const std::string raw = in.Text();

  const std::string offered = OfferedFileName(
      {"HTTP/1.1 200 OK", "Content-Disposition: " + disposition}, url);
  std::vector<int> numbers;
  for (int n = 0; n <= count; ++n)
    numbers.push_back(n);
  for (const int n : {99, 100, 999, 1000, 65535, INT_MAX})
    numbers.push_back(n);

  for (const std::string &given : {offered, raw}) {
    const std::string safe = SafeFileName(given);
    CheckName(safe, kMaxNameBytes, "SafeFileName(" + Quoted(given) + ")");
    // queue.cpp takes a name that SafeFileName keeps as it is as safe.
    FUZZ_REQUIRE(SafeFileName(safe) == safe, Quoted(safe)
                                                 << " is made safe again as "
                                                 << Quoted(SafeFileName(safe)));
    const std::string bounded = SafeFileName(given, bound);
    CheckName(bounded, bound,
              "SafeFileName(" + Quoted(given) + ", " + std::to_string(bound) +
                  ")");
    // As a part is named: room left for ".part.ctl.new".
    CheckNumbered(safe, kMaxNameBytes - 13, numbers);
    CheckNumbered(safe, bound, numbers);
    CheckNumbered(bounded, bound, numbers);
  }
  return 0;
}

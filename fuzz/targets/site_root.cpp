// SiteRoot: a prefix of the link that stops right before its first "/"
// from the eighth byte on.
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "text_utils.h"

// Input: url.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const std::string url = in.Text();
  const std::string root = SiteRoot(url);

  std::string want;
  for (size_t k = 7; k < url.size(); ++k) {
    if (url[k] == '/') {
      want = url.substr(0, k);
      break;
    }
  }
  FUZZ_REQUIRE(root == want, "SiteRoot(" << Quoted(url)
                                         << ") = " << Quoted(root) << ", want "
                                         << Quoted(want));
  FUZZ_REQUIRE(url.compare(0, root.size(), root) == 0,
               Quoted(root) << " is no prefix of " << Quoted(url));
  return 0;
}

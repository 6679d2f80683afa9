// DurmelleLink through the scripted host: "%notfound%", or an href value of
// the page followed by "|5".
#include "fuzz_check.h"
#include "resolver_harness.h"

namespace {

void CheckAnswer(const ResolverRequest &request, const std::string *answer) {
  if (answer == nullptr || *answer == "%notfound%")
    return;
  FUZZ_REQUIRE(EndsWith(*answer, "|5"), "answer " << Quoted(*answer));
  // The value whole: between an attribute's opening and closing quote.
  const std::string link = answer->substr(0, answer->size() - 2);
  FUZZ_REQUIRE(link.find('"') == std::string::npos &&
                   request.page.find("=\"" + link + "\"") != std::string::npos,
               "answer " << Quoted(*answer) << " is no href value of "
                         << Quoted(request.page));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  RunResolver(data, size, {"", CheckAnswer});
  return 0;
}

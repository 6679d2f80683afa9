// TessivoLink through the scripted host: "%notfound%", "%Code wrong!" or a
// link from the post response followed by "|10"; the form goes back to the
// link itself.
#include "fuzz_check.h"
#include "resolver_harness.h"

namespace {

void CheckAnswer(const ResolverRequest &request, const std::string *answer) {
  for (const scripted::HostCall &call : request.calls) {
    if (call.name == "PostUrl") {
      FUZZ_REQUIRE(call.args.at(0) == request.link,
                   "posted to " << Quoted(call.args.at(0)) << ", not to "
                                << Quoted(request.link));
    }
  }
  if (answer == nullptr || *answer == "%notfound%")
    return;
  // Every other answer reads the post response, which needs a code, which
  // needs the image.
  FUZZ_REQUIRE(Called(request, "PostUrl") &&
                   (request.flags & kFlagImageArrives),
               "answer " << Quoted(*answer) << " without a post");
  if (*answer == "%Code wrong!")
    return;
  FUZZ_REQUIRE(StartsWith(*answer, "http:") && EndsWith(*answer, "|10"),
               "answer " << Quoted(*answer));
  const std::string link = answer->substr(0, answer->size() - 3);
  FUZZ_REQUIRE(link.find('"') == std::string::npos &&
                   request.post.find(link + "\"") != std::string::npos,
               "link " << Quoted(link) << " is not quoted in the response "
                       << Quoted(request.post));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  RunResolver(data, size, {"tessivo1.gif", CheckAnswer});
  return 0;
}

// KalvoraLink through the scripted host: one of its status answers or a
// link from the post response followed by "|50"; a redirect target handed
// to ModQuery is never empty.
#include "fuzz_check.h"
#include "resolver_harness.h"

namespace {

const std::string kBusy = "%Server return: All download slots assigned to "
                          "your country are in use. Please try again later.";
const std::string kNoImage = "%Can't find Kalvora.gif";

void CheckAnswer(const ResolverRequest &request, const std::string *answer) {
  // Looked at before the answer, so that runs ending without one or with a status are held to it
  // too.
  for (const scripted::HostCall &call : request.calls) {
    if (call.name == "ModQuery") {
      const std::string &target = call.args.at(0);
      // The empty test is needed by itself: find of an empty string succeeds in any headers.
      FUZZ_REQUIRE(!target.empty() &&
                       request.headers.find(target) != std::string::npos,
                   "ModQuery(" << Quoted(target) << ") from the headers "
                               << Quoted(request.headers));
    }
  }
  if (answer == nullptr)
    return;
  for (const std::string &status :
       {std::string("%notfound%"), std::string("%deleted%"), kBusy}) {
    if (*answer == status)
      return;
  }
  // Accepted only when the input's flags say the image does not arrive.
  if (*answer == kNoImage) {
    FUZZ_REQUIRE(!(request.flags & kFlagImageArrives),
                 "the image arrived, yet " << Quoted(*answer));
    return;
  }
  // The statuses above have returned by now; whatever is left, the recognition error included,
  // needs the captcha window to have been shown.
  FUZZ_REQUIRE(Called(request, "ShowHAWindow"),
               "answer " << Quoted(*answer) << " without a captcha shown");
  if (*answer == "%Error recognition code|1")
    return;
  FUZZ_REQUIRE(StartsWith(*answer, "http:") && EndsWith(*answer, "|50"),
               "answer " << Quoted(*answer));
  // Drops the three characters of "|50": "http:x|50" leaves "http:x", and the post response must
  // then hold http:x with a quote right after it. As the link has no quote inside, it cannot run
  // past the end of a quoted value.
  const std::string link = answer->substr(0, answer->size() - 3);
  FUZZ_REQUIRE(Called(request, "PostUrl") &&
                   link.find('"') == std::string::npos &&
                   request.post.find(link + "\"") != std::string::npos,
               "link " << Quoted(link) << " is not quoted in the response "
                       << Quoted(request.post));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  RunResolver(data, size, {"Kalvora.gif", CheckAnswer});
  return 0;
}

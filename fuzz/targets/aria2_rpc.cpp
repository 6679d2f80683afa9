// aria2's JSON-RPC answers, any bytes at the RPC address: the answer read
// (ReadAria2Answer) gives the result, or one line of error whose words
// from the answer hold no control byte; the status read from a result
// (ParseAria2Status) has sizes and an error code that are not negative
// (but the unknown size, -1), and an error message with no control byte.
//
// Input: a byte (the HTTP status: 200, 400, 500 or 307, by its low two
// bits; bit 2: the method is aria2.tellStatus rather than aria2.addUri),
// then the answer's body.
#include "download/aria2_rpc.h"
#include "fuzz_check.h"

namespace {

void CheckStatus(const nlohmann::json &result) {
  const std::optional<Aria2Status> s = ParseAria2Status(result);
  if (!s)
    return;
  FUZZ_REQUIRE(s->total == -1 || s->total > 0 ||
                   (s->total == 0 && s->status == "complete"),
               "total " << s->total);
  FUZZ_REQUIRE(s->completed >= 0, "completed " << s->completed);
  FUZZ_REQUIRE(s->errorCode >= 0, "error code " << s->errorCode);
  FUZZ_REQUIRE(!HasControl(s->errorMessage), Quoted(s->errorMessage));
  // Its meaning and plghost's exit status exist for any code.
  FUZZ_REQUIRE(!Aria2ErrorMeaning(s->errorCode).empty(), s->errorCode);
  const ExitCode code = Aria2ExitCode(s->errorCode);
  FUZZ_REQUIRE(code == kExitNetwork || code == kExitDead ||
                   code == kExitWrite || code == kExitBusy,
               "exit status " << int(code));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const long kStatuses[] = {200, 400, 500, 307};
  const uint8_t flags = size > 0 ? data[0] : 0;
  const std::string body(reinterpret_cast<const char *>(data) + (size > 0),
                         size - (size > 0));
  const long status = kStatuses[flags & 3];
  const std::string method = flags & 4 ? "aria2.tellStatus" : "aria2.addUri";
  const std::string where = "aria2's RPC at http://127.0.0.1:6800/jsonrpc";

  std::string error;
  const std::optional<nlohmann::json> result =
      ReadAria2Answer(method, where, status, body, error);
  if (!result) {
    FUZZ_REQUIRE(!error.empty(), "no result and no error");
    FUZZ_REQUIRE(!HasControl(error), Quoted(error));
  } else {
    FUZZ_REQUIRE(status == 200, "a result with HTTP status " << status);
    CheckStatus(*result);
  }
  // The status as tellStatus's result, whatever the answer's frame.
  const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_discarded())
    CheckStatus(json);
  return 0;
}

/*
 * Talks JSON-RPC to an aria2 daemon over one curl handle and turns its answers into statuses,
 * messages and exit codes. Aria2Rpc::Call builds the request with Aria2Request, gathers the answer
 * in an Exchange through the curl callbacks, and leaves its reading to ReadAria2Answer.
 * TellStatuses and ForceRemove work through the Aria2Caller interface and hand its error text on.
 * Text from the daemon that ends up in a message goes through Printable first. The table at the
 * end maps aria2's error codes to plghost's exit codes.
 */
#include "download/aria2_rpc.h"

#include <curl/curl.h>

#include <cmath>
#include <limits>

#include "core/number_text.h"
#include "core/printable.h"
#include "core/stop_signal.h"

namespace {

// What the curl callbacks gather during one Call. It lives on Call's stack, so each request starts
// with empty counts. A callback that stops the transfer says why in overLimit, which Call reads
// before curl's own code.
struct Exchange {
  std::string body;
  int64_t headerBytes = 0;
  std::string overLimit; // what went past its bound
};

// Returning fewer bytes than were offered makes curl end the transfer. The bound is tested before
// the append, so body never grows past kMaxRpcResponseBytes; an answer of exactly that size still
// passes.
size_t OnBody(char *data, size_t size, size_t count, void *user) {
  auto *x = static_cast<Exchange *>(user);
  const size_t n = size * count;
  if (x->body.size() + n > static_cast<size_t>(kMaxRpcResponseBytes)) {
    x->overLimit =
        "an answer larger than " + FormatByteSize(kMaxRpcResponseBytes);
    return 0;
  }
  x->body.append(data, n);
  return n;
}

// curl calls this once per header line, so the bound is on the running sum, not on one line. The
// lines themselves are not kept.
size_t OnHeader(char *, size_t size, size_t count, void *user) {
  auto *x = static_cast<Exchange *>(user);
  const size_t n = size * count;
  x->headerBytes += static_cast<int64_t>(n);
  if (x->headerBytes > kMaxHeaderBytes) {
    x->overLimit =
        "a header block larger than " + FormatByteSize(kMaxHeaderBytes);
    return 0;
  }
  return n;
}

// A non-zero return makes curl give up with CURLE_ABORTED_BY_CALLBACK; this is how a stop request
// ends a call that is still waiting for its answer.
int OnProgress(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return StopRequested() ? 1 : 0;
}

// aria2 sends its numbers as JSON strings, "1024" rather than 1024. A missing key, a value of
// another type and text that ParseDecimal rejects all give absent.
int64_t NumberField(const nlohmann::json &object, const char *key,
                    int64_t absent) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return absent;
  return ParseDecimal(it->get<std::string>()).value_or(absent);
}

} // namespace

// The address without its user name and password, for messages: user:pw@host:6800/jsonrpc after
// the scheme becomes host:6800/jsonrpc. An address without "://" or without credentials comes back
// as it is.
std::string ShownRpcUrl(const std::string &rpcUrl) {
  const size_t scheme = rpcUrl.find("://");
  if (scheme == std::string::npos)
    return rpcUrl;
  const size_t start = scheme + 3;
  const size_t end = rpcUrl.find_first_of("/?#", start);
  // The last '@' before the path, query or fragment: a password that itself holds an '@' is cut
  // whole, while an '@' in the path is left alone.
  const size_t at =
      rpcUrl.rfind('@', end == std::string::npos ? rpcUrl.size() : end);
  if (at == std::string::npos || at < start)
    return rpcUrl;
  return rpcUrl.substr(0, start) + rpcUrl.substr(at + 1);
}

// aria2 expects the secret as the first parameter, "token:" and the secret, ahead of the method's
// own. With system.multicall it belongs in the params of each inner call instead, so params[0],
// the list of calls, is walked. params is taken by value because it is changed here.
nlohmann::json Aria2Request(const std::string &method, nlohmann::json params,
                            const std::string &secret) {
  if (secret.empty()) {
  } else if (method != "system.multicall") {
    params.insert(params.begin(), "token:" + secret);
  } else if (params.is_array() && !params.empty() && params[0].is_array()) {
    for (nlohmann::json &call : params[0]) {
      if (call.is_object() && call.contains("params") &&
          call["params"].is_array()) {
        call["params"].insert(call["params"].begin(), "token:" + secret);
      }
    }
  }
  return {{"jsonrpc", "2.0"},
          {"id", "plghost"},
          {"method", method},
          {"params", std::move(params)}};
}

struct Aria2Rpc::Impl {
  CURL *curl = nullptr;
  curl_slist *headers = nullptr;
  Aria2Settings settings;
};

Aria2Rpc::Aria2Rpc(const Aria2Settings &settings)
    : impl_(std::make_unique<Impl>()) {
  // A function-local static runs its initialiser once, even when several threads construct an
  // Aria2Rpc, so curl's global set-up is done before the first handle and not repeated by this
  // class.
  static const bool initialised = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)initialised;
  impl_->settings = settings;
  CURL *c = impl_->curl = curl_easy_init();
  impl_->headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, settings.rpcUrl.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, impl_->headers);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // An RPC address that redirects is no aria2; the token stays here.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "plghost/1.0");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Rounded up because curl reads a timeout of 0 as no limit: 0.0004 s is 0.4 ms and becomes 1,
  // where a plain cast would give 0.
  curl_easy_setopt(
      c, CURLOPT_TIMEOUT_MS,
      static_cast<long>(std::ceil(settings.maxTimeSeconds * 1000)));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  // curl calls the progress function only with NOPROGRESS off; without this line a stop request
  // would not interrupt a transfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
}

Aria2Rpc::~Aria2Rpc() {
  // The handle goes first: it still refers to the header list, which curl does not copy.
  curl_easy_cleanup(impl_->curl);
  curl_slist_free_all(impl_->headers);
}

// Sends one request and waits for its answer. On nothing, error says why. The handle and its
// options are shared by all calls on this object, so two calls must not run at the same time.
std::optional<nlohmann::json> Aria2Rpc::Call(const std::string &method,
                                             const nlohmann::json &params,
                                             std::string &error) {
  const std::string &url = impl_->settings.rpcUrl;
  const std::string where = "aria2's RPC at " + ShownRpcUrl(url);
  const std::string request =
      Aria2Request(method, params, impl_->settings.secret).dump();
  Exchange x;
  CURL *c = impl_->curl;
  // curl does not copy the body given as POSTFIELDS, so request has to live until
  // curl_easy_perform returns.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(request.size()));
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  char curlError[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
  const CURLcode code = curl_easy_perform(c);
  // The handle outlives this call, while curlError and request do not: their pointers are taken
  // back.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  // Asked before code, since a callback that refuses data shows up in curl as a write error and
  // would be reported below as "cannot reach".
  if (!x.overLimit.empty()) {
    error = where + " sent " + x.overLimit;
    return std::nullopt;
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && StopRequested()) {
    error = "stopped";
    return std::nullopt;
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    error = where + " did not answer within " +
            FormatSeconds(impl_->settings.maxTimeSeconds) + " (--max-time)";
    return std::nullopt;
  }
  if (code != CURLE_OK) {
    error = "cannot reach " + where + ": " +
            (curlError[0] ? curlError : curl_easy_strerror(code));
    return std::nullopt;
  }
  std::optional<nlohmann::json> result =
      ReadAria2Answer(method, where, status, x.body, error);
  // A daemon's words may repeat the secret; they reach the terminal and
  // the log, where it must not.
  const std::string &secret = impl_->settings.secret;
  if (!result && !secret.empty()) {
    const std::string blank = "(the secret)";
    // Both forms are looked for because ReadAria2Answer has already escaped the daemon's message,
    // which changes a secret with unprintable characters.
    for (const std::string &form : {secret, Printable(secret)}) {
      // The search goes on after the inserted text. Were it to go on at the same place, a secret
      // such as "the", which "(the secret)" contains, would be replaced forever.
      for (size_t at = 0; (at = error.find(form, at)) != std::string::npos;
           at += blank.size()) {
        error.replace(at, form.size(), blank);
      }
    }
  }
  return result;
}

// Reads an answer in a fixed order: an error object first, whatever the HTTP status, then the
// status, then the result. Testing the status first would lose the reason that comes with a 400. A
// body that is no JSON does not throw: parse returns a discarded value, which is no object and
// ends in one of the later refusals.
std::optional<nlohmann::json>
ReadAria2Answer(const std::string &method, const std::string &where,
                long status, const std::string &body, std::string &error) {
  // aria2 answers a refused call with a 400 that still says why.
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_object() && reply.contains("error")) {
    const nlohmann::json &e = reply["error"];
    // Whatever answers at the address writes this: a line feed or an
    // escape sequence in it must not forge or rewrite plghost's lines.
    std::string message =
        e.is_object() && e.contains("message") && e["message"].is_string()
            ? Printable(e["message"].get<std::string>())
            : "an error without a message";
    if (message == "Unauthorized") {
      message += " (a wrong or missing secret: --aria2-secret or " +
                 std::string(kAria2SecretVariable) + ")";
    }
    error = "aria2 refused " + method + ": " + message;
    return std::nullopt;
  }
  if (status != 200) {
    error = where + " answered HTTP status " + std::to_string(status);
    return std::nullopt;
  }
  if (!reply.is_object() || !reply.contains("result")) {
    error = where + " answered something other than JSON-RPC";
    return std::nullopt;
  }
  return reply["result"];
}

nlohmann::json Aria2StatusKeys() {
  return {"status",        "totalLength", "completedLength",
          "downloadSpeed", "errorCode",   "errorMessage",
          "files"};
}

// Only a missing or non-text status makes the whole answer nothing; the other fields fall back to
// their defaults, so a caller must expect a total of -1 and an empty path.
std::optional<Aria2Status> ParseAria2Status(const nlohmann::json &result) {
  if (!result.is_object() || !result.contains("status") ||
      !result["status"].is_string()) {
    return std::nullopt;
  }
  Aria2Status s;
  s.status = result["status"].get<std::string>();
  // aria2 says 0 while it does not know the size yet.
  s.total = NumberField(result, "totalLength", -1);
  // "0" with the status "active" becomes -1, unknown; with "complete" it stays 0, the size of an
  // empty file.
  if (s.total == 0 && s.status != "complete")
    s.total = -1;
  s.completed = NumberField(result, "completedLength", 0);
  s.speed = NumberField(result, "downloadSpeed", 0);
  // aria2's codes are small; one that fits no int is none of them.
  const int64_t code = NumberField(result, "errorCode", 0);
  // Without the test the cast could turn a huge number into a real code: 4294967297 would become 1
  // in a 32-bit int. ParseDecimal takes no sign, so there is no lower bound to test.
  s.errorCode = code <= std::numeric_limits<int>::max() ? int(code) : 0;
  if (result.contains("errorMessage") && result["errorMessage"].is_string())
    s.errorMessage = Printable(result["errorMessage"].get<std::string>());
  const auto files = result.find("files");
  if (files != result.end() && files->is_array() && !files->empty() &&
      (*files)[0].is_object() && (*files)[0].contains("path") &&
      (*files)[0]["path"].is_string()) {
    // Only the first file's path is taken, and unescaped, unlike errorMessage: it has to go on
    // naming the file on disk.
    s.path = (*files)[0]["path"].get<std::string>();
  }
  return s;
}

// Asks for all GIDs in one request. Nothing is returned when the batch as a whole failed, with the
// reason in error; a fault of one GID goes into its own element and leaves the others usable. The
// statuses stand in the order of gids.
std::optional<std::vector<Aria2GidStatus>>
TellStatuses(Aria2Caller &rpc, const std::vector<std::string> &gids,
             std::string &error) {
  nlohmann::json calls = nlohmann::json::array();
  for (const std::string &gid : gids) {
    calls.push_back({{"methodName", "aria2.tellStatus"},
                     {"params", {gid, Aria2StatusKeys()}}});
  }
  // aria2 takes system.multicall itself without the secret and refuses
  // each call in it: a call of its own tells a wrong secret from the
  // GIDs' faults, and an empty batch from a daemon that answers.
  calls.push_back({{"methodName", "aria2.getVersion"},
                   {"params", nlohmann::json::array()}});
  // calls is wrapped in one more array because system.multicall takes a single parameter, the list
  // of calls; Aria2Request looks for that list in params[0].
  const auto reply =
      rpc.Call("system.multicall", nlohmann::json::array({calls}), error);
  if (!reply)
    return std::nullopt;
  // Answers are matched to GIDs by position alone, so the count has to agree: two GIDs make three
  // calls, and the third answer is getVersion's.
  if (!reply->is_array() || reply->size() != calls.size()) {
    error = "aria2 answered system.multicall with " +
            std::to_string(reply->is_array() ? reply->size() : 0) +
            " answers for " + std::to_string(calls.size()) + " calls";
    return std::nullopt;
  }
  const nlohmann::json &version = reply->back();
  if (!version.is_array()) {
    // The fault is dressed as an ordinary error reply, so that ReadAria2Answer words it as it does
    // for a single call, with the hint about the secret.
    const nlohmann::json refusal = {{"error", version}};
    if (ReadAria2Answer("aria2.getVersion", "", 200, refusal.dump(), error))
      error = "aria2 refused aria2.getVersion";
    return std::nullopt;
  }
  std::vector<Aria2GidStatus> statuses(gids.size());
  for (size_t i = 0; i < gids.size(); ++i) {
    const nlohmann::json &one = (*reply)[i];
    Aria2GidStatus &s = statuses[i];
    // A success is the result alone in an array; a fault, an object.
    if (one.is_array() && one.size() == 1)
      s.status = ParseAria2Status(one[0]);
    // An array whose content ParseAria2Status rejects has no status either and goes on to get a
    // fault text.
    if (s.status)
      continue;
    if (one.is_object() && one.contains("message") &&
        one["message"].is_string()) {
      s.fault = Printable(one["message"].get<std::string>());
      s.unknown = IsUnknownGid(s.fault);
    } else {
      s.fault = "an answer without its status";
    }
  }
  return statuses;
}

bool IsUnknownGid(const std::string &message) {
  // aria2's words, "GID 2089b05ecca3d829 is not found", alone or at the
  // end of a refusal.
  return message.find("GID ") != std::string::npos &&
         message.ends_with(" is not found");
}

// True means that aria2 no longer holds the download, also when it did not know the GID to begin
// with, so removing the same one twice succeeds.
bool ForceRemove(Aria2Caller &rpc, const std::string &gid, std::string &error) {
  std::string failed;
  if (rpc.Call("aria2.forceRemove", {gid}, failed)) {
    // Its result stays in aria2's list of stopped downloads otherwise.
    std::string ignored;
    // The download is already removed at this point; failing to clear its result does not turn
    // that into a failure.
    rpc.Call("aria2.removeDownloadResult", {gid}, ignored);
    return true;
  }
  // A download that ended already is not active: only its result is left.
  std::string resultError;
  if (rpc.Call("aria2.removeDownloadResult", {gid}, resultError) ||
      IsUnknownGid(resultError))
    return true;
  // The first call's refusal is reported, as it concerns the removal itself rather than the
  // leftover result.
  error = failed;
  return false;
}

namespace {

// aria2's exit status numbers, as its manual gives them, and what each
// means to plghost: resource not found is a dead link, disk and file errors
// are local write errors, an overloaded server is busy, the rest are
// network errors.
struct Aria2Error {
  int code;
  ExitCode exitCode;
  const char *meaning;
};
// Searched by code, so gaps are allowed: 0 and 31 have no entry and get the defaults of the two
// functions below.
constexpr Aria2Error kAria2Errors[] = {
    {1, kExitNetwork, "unknown error"},
    {2, kExitNetwork, "time-out"},
    {3, kExitDead, "resource not found"},
    {4, kExitDead, "too many \"resource not found\" errors"},
    {5, kExitNetwork, "download too slow"},
    {6, kExitNetwork, "network problem"},
    {7, kExitNetwork, "unfinished download"},
    {8, kExitNetwork, "the server cannot resume"},
    {9, kExitWrite, "not enough disk space"},
    {10, kExitNetwork, "piece length differs from the control file"},
    {11, kExitWrite, "aria2 is downloading the same file"},
    {12, kExitNetwork, "aria2 is downloading the same torrent"},
    {13, kExitWrite, "the file exists already"},
    {14, kExitWrite, "renaming the file failed"},
    {15, kExitWrite, "could not open the existing file"},
    {16, kExitWrite, "could not create or truncate the file"},
    {17, kExitWrite, "file I/O error"},
    {18, kExitWrite, "could not create the directory"},
    {19, kExitNetwork, "name resolution failed"},
    {20, kExitNetwork, "could not parse the Metalink document"},
    {21, kExitNetwork, "FTP command failed"},
    {22, kExitNetwork, "bad or unexpected HTTP response"},
    {23, kExitNetwork, "too many redirects"},
    {24, kExitNetwork, "HTTP authorization failed"},
    {25, kExitNetwork, "could not parse the bencoded file"},
    {26, kExitNetwork, "the torrent file is corrupt"},
    {27, kExitNetwork, "bad magnet URI"},
    {28, kExitNetwork, "bad option"},
    {29, kExitBusy, "the server is overloaded or in maintenance"},
    {30, kExitNetwork, "could not parse the JSON-RPC request"},
    {32, kExitNetwork, "checksum validation failed"},
};

const Aria2Error *FindAria2Error(int code) {
  for (const Aria2Error &e : kAria2Errors) {
    if (e.code == code)
      return &e;
  }
  return nullptr;
}

} // namespace

// A code without an entry, such as one from a newer aria2, counts as a network error.
ExitCode Aria2ExitCode(int errorCode) {
  const Aria2Error *e = FindAria2Error(errorCode);
  return e ? e->exitCode : kExitNetwork;
}

std::string Aria2ErrorMeaning(int errorCode) {
  const Aria2Error *e = FindAria2Error(errorCode);
  return e ? e->meaning : "an error unknown to plghost";
}

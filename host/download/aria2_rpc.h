// A running aria2c, reached through its JSON-RPC interface: plghost
// resolves the links and aria2 downloads them.
#ifndef PLGHOST_ARIA2_RPC_H
#define PLGHOST_ARIA2_RPC_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/exit_codes.h"
#include "net/http_client.h"

inline constexpr const char *kDefaultAria2Rpc = "http://127.0.0.1:6800/jsonrpc";
// An answer of aria2 is a few hundred bytes; whatever answers at the RPC
// address is still held to a bound.
inline constexpr int64_t kMaxRpcResponseBytes = 1 << 20;
// The environment keeps the secret out of the process list.
inline constexpr const char *kAria2SecretVariable = "PLGHOST_ARIA2_SECRET";

struct Aria2Settings {
  std::string rpcUrl = kDefaultAria2Rpc;
  std::string secret; // aria2's --rpc-secret; empty: none
  bool wait = false;  // follow each download until aria2 ends it
  double maxTimeSeconds = kDefaultMaxTimeSeconds; // one call, in all
};

// The RPC address as it may be shown: without a user:password@ part.
std::string ShownRpcUrl(const std::string &rpcUrl);

// The body of a call: "token:SECRET" goes first in params when there is a
// secret; in system.multicall, first in each call's params, as aria2 takes
// it there and not in the outer call.
nlohmann::json Aria2Request(const std::string &method, nlohmann::json params,
                            const std::string &secret);

// What calls aria2: its RPC, or a stand-in where no daemon runs.
class Aria2Caller {
public:
  virtual ~Aria2Caller() = default;
  // The call's result, or nothing with error set to one line that never
  // holds the secret.
  virtual std::optional<nlohmann::json> Call(const std::string &method,
                                             const nlohmann::json &params,
                                             std::string &error) = 0;
};

// One connection to aria2's RPC; calls one after another.
class Aria2Rpc : public Aria2Caller {
public:
  explicit Aria2Rpc(const Aria2Settings &settings);
  ~Aria2Rpc() override;
  Aria2Rpc(const Aria2Rpc &) = delete;
  Aria2Rpc &operator=(const Aria2Rpc &) = delete;

  std::optional<nlohmann::json> Call(const std::string &method,
                                     const nlohmann::json &params,
                                     std::string &error) override;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The result of method from aria2's answer (body, with the HTTP status),
// or nothing with error set to one line: aria2's own words for a refusal,
// escaped, or what where answered instead of JSON-RPC.
std::optional<nlohmann::json>
ReadAria2Answer(const std::string &method, const std::string &where,
                long status, const std::string &body, std::string &error);

// What aria2.tellStatus tells of a download.
struct Aria2Status {
  std::string status; // active, waiting, paused, error, complete, removed
  int64_t total = -1; // -1 while unknown
  int64_t completed = 0;
  int64_t speed = 0; // bytes a second
  int errorCode = 0;
  std::string errorMessage; // control bytes escaped
  std::string path;         // of its first file
};
// The keys Aria2Status is read from, to ask for no more.
nlohmann::json Aria2StatusKeys();
std::optional<Aria2Status> ParseAria2Status(const nlohmann::json &result);

// What aria2 told of one GID of a batch.
struct Aria2GidStatus {
  std::optional<Aria2Status> status; // nothing: fault says why
  std::string fault;                 // aria2's words, escaped
  bool unknown = false;              // aria2 knows no such GID (any more)
};
// aria2.tellStatus of every GID in one system.multicall: an answer per GID
// in their order, or nothing with error when the call as a whole failed or
// aria2 refused it (a wrong secret).
std::optional<std::vector<Aria2GidStatus>>
TellStatuses(Aria2Caller &rpc, const std::vector<std::string> &gids,
             std::string &error);
// Whether aria2's words say it knows no such GID.
bool IsUnknownGid(const std::string &message);
// Stops and forgets the download of gid; true also when aria2 knew it no
// longer. A finished download's result is dropped too.
bool ForceRemove(Aria2Caller &rpc, const std::string &gid, std::string &error);

// plghost's exit status for one of aria2's error codes (its exit status
// numbers), and what the code means in words.
ExitCode Aria2ExitCode(int errorCode);
std::string Aria2ErrorMeaning(int errorCode);
inline const char *kAria2ExitHelp =
    "With --downloader aria2 --wait, aria2's error codes: 3, 4 (not found) "
    "give 13; 9, 11, 13 to 18 (disk, file, folder) give 23; 29 (server "
    "busy) gives 10; any other gives 3. aria2's RPC unreachable or "
    "refusing (a wrong secret): 3.\n";

#endif

// A host for tests: plain host functions that answer from a test-global
// script and record every call, in order, with its arguments. Their own
// allocations never count as the plug-in's (alloc_gate.h); those of the
// capture callback they call do.
#ifndef PLG_TESTS_SCRIPTED_HOST_H
#define PLG_TESTS_SCRIPTED_HOST_H

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host_services.h"

namespace scripted {

// One call of the plug-in's ReceiveText: a text, or a null pointer. Texts
// are handed over with c_str(), so a zero byte inside cuts them there.
using Delivery = std::optional<std::string>;
// What a service delivers, in order; an empty reply delivers nothing.
using Reply = std::vector<Delivery>;

inline Reply Deliver(const std::string &text) { return {Delivery(text)}; }

struct HostScript {
  // GetUrl by the url as the plug-in passed it; an unknown url delivers
  // nothing.
  std::map<std::string, Reply> pages;
  // PostUrl by url.
  std::map<std::string, Reply> posts;
  // Download requests "address|path" (split at the last "|"): the file
  // written at path for each known address; an unknown address writes none.
  std::map<std::string, std::string> downloads;
  Reply headers; // GetHeaders
  Reply captcha; // ShowHAWindow
  // Names that GetHostFunc answers with null; every other known name is
  // offered.
  std::set<std::string> lacking;
};

struct HostCall {
  std::string name;
  std::vector<std::string> args;
  bool operator==(const HostCall &) const = default;
};
void PrintTo(const HostCall &call, std::ostream *os);

extern HostScript Script;
extern std::vector<HostCall> Calls;
// Text arguments that arrived as null pointers; the plug-ins never pass one.
extern int NullTexts;
// Exceptions that came out of the plug-in's capture callback into a host
// service, where a host in another language could not survive them.
extern int CaptureThrows;

// Empties the script and the record.
void Reset();

// The host functions, as a host hands them to PlgInit.
struct HostFunctions {
  GetUrlFunc getUrl;
  PostUrlFunc postUrl;
  AddLogFunc addLog;
  GetHostFuncFunc getHostFunc;
  SaveTextFunc saveText;
  SetResultFunc setResult;
};
HostFunctions Functions();

// Calls of one name, with their first arguments, in order.
std::vector<std::string> ArgsOf(const std::string &name);
// Every answer the plug-in gave through SetResult.
inline std::vector<std::string> Answers() { return ArgsOf("SetResult"); }

} // namespace scripted

#endif

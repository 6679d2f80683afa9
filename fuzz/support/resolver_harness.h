// Drives the one plug-in compiled into a fuzz binary through the scripted
// host: PlgInit, one PlgGetDirectLink, PlgDestroy, with every service's
// reply taken from the input. Checks what holds for every plug-in (no null
// text, at most one answer, downloads only into the plug-in's image file)
// and hands the answer to the plug-in's own rules.
//
// Input: a flags byte (kFlag...), a lacking byte (kLack...), then the
// texts link, page, post response, header block and captcha answer.
#ifndef PLG_FUZZ_RESOLVER_HARNESS_H
#define PLG_FUZZ_RESOLVER_HARNESS_H

#include <cstdint>
#include <string>
#include <vector>

#include "scripted_host.h"

enum : uint8_t {
  kFlagDebug = 1,
  kFlagImageArrives = 2, // a download writes the file it names
  kFlagNoPage = 4,       // GetUrl of the link delivers nothing
  kFlagNoPost = 8,       // PostUrl delivers nothing
  kFlagNoHeaders = 16,   // GetHeaders delivers nothing
  kFlagNoCaptcha = 32,   // the captcha window delivers nothing
  kFlagNullFirst = 64,   // every reply starts with a null text
};

enum : uint8_t {
  kLackShowMsg = 1,
  kLackShowHAWindow = 2,
  kLackGetHeaders = 4,
  kLackModQuery = 8,
  kLackGetHostFunc = 16, // PlgInit gets no GetHostFunc at all
};

struct ResolverRequest {
  uint8_t flags = 0;
  uint8_t lacking = 0;
  std::string link, page, post, headers, captcha;
  std::string workDir;
  // The calls of the request alone, after PlgInit's have been cleared.
  std::vector<scripted::HostCall> calls;
};

// What one plug-in may do: the name of its captcha image in the work
// directory (empty when it downloads none), and a check of the request's
// calls and its answer (null when it gave none).
struct ResolverRules {
  const char *imageFile;
  void (*checkAnswer)(const ResolverRequest &request,
                      const std::string *answer);
};

// Runs the request the input describes under the given rules.
void RunResolver(const uint8_t *data, size_t size, const ResolverRules &rules);

// Helpers for the rules.
bool Called(const ResolverRequest &request, const std::string &name);
bool EndsWith(const std::string &text, const std::string &suffix);
bool StartsWith(const std::string &text, const std::string &prefix);

#endif

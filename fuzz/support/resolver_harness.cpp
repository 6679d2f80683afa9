/*
 * Turns one fuzz input into a scripted host session and checks how the plug-in behaves in it.
 * RunResolver reads the fields, fills the global script and passes the plug-in this file's GetUrl
 * and PostUrl, which script the reply for the requested address just in time and then forward to
 * the scripted host. The recorded calls and answers are checked after PlgDestroy. State is shared
 * through globals, so one request runs at a time.
 */
#include "resolver_harness.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "host_services.h"

extern "C" {
void PLG_CALL PlgInit(GetUrlFunc getUrl, PostUrlFunc postUrl, AddLogFunc addLog,
                      GetHostFuncFunc getHostFunc, SaveTextFunc saveText,
                      SetResultFunc setResult, int32_t debug,
                      const char *workDir);
void PLG_CALL PlgGetDirectLink(const char *link);
void PLG_CALL PlgDestroy(void);
}

namespace {

// The host callbacks have no context parameter, so they reach the request and its rules through
// these two pointers. RunResolver sets both before it calls PlgInit; Current points at its local
// request and is valid only during that run.
const ResolverRequest *Current = nullptr;
const ResolverRules *Rules = nullptr;

// One private work directory for the whole run, with the trailing "/" a
// host passes; removed at exit.
char WorkDirName[] = "/tmp/plg-fuzz-XXXXXX";

// The directory is made on the first call and shared by later runs. mkdtemp replaces the X's in
// WorkDirName itself, which is why the exit handler can remove the directory by that name without
// capturing anything.
const std::string &WorkDir() {
  static const std::string dir = [] {
    if (mkdtemp(WorkDirName) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] { std::filesystem::remove_all(WorkDirName); });
    return std::string(WorkDirName) + "/";
  }();
  return dir;
}

// The two conditions are independent: a silent reply with kFlagNullFirst still holds the null, a
// normal one with it holds the null and then the text, and a silent one without it is empty.
scripted::Reply ReplyOf(const std::string &text, bool silent) {
  scripted::Reply reply;
  if (Current->flags & kFlagNullFirst)
    reply.push_back(std::nullopt);
  if (!silent)
    reply.push_back(text);
  return reply;
}

std::string TextOf(const char *text) { return text ? text : ""; }

// The link as a host must receive it: any "|" would make it a download.
std::string LinkRequest(const std::string &link) {
  std::string request;
  for (char c : link)
    request += c == '|' ? std::string("%7C") : std::string(1, c);
  return request;
}

// The scripted GetUrl. A download's target is checked before the scripted
// host writes anything there, and the image is scripted for whatever
// address the plug-in took from the page; any other request is the page's.
void PLG_CALL GetUrl(const char *url, ReceiveTextFunc capture) {
  const std::string u = TextOf(url);
  // The last bar separates address from target, so "a|b|c" downloads "a|b" into "c".
  const size_t bar = u.rfind('|');
  if (bar != std::string::npos) {
    const std::string path = u.substr(bar + 1);
    // The test for an empty imageFile is needed because the expected path would otherwise be the
    // bare work directory, and a download naming that would pass.
    FUZZ_REQUIRE(*Rules->imageFile != '\0' &&
                     path == Current->workDir + Rules->imageFile,
                 "a download into " << Quoted(path) << " from " << Quoted(u));
    if (Current->flags & kFlagImageArrives)
      scripted::Script.downloads[u.substr(0, bar)] = "GIF89a";
  } else {
    FUZZ_REQUIRE(u == LinkRequest(Current->link),
                 "a page request " << Quoted(u) << " for the link "
                                   << Quoted(Current->link));
    // The entry must be in place before the call is forwarded below, and it is keyed by the
    // address exactly as the plug-in sent it.
    scripted::Script.pages[u] =
        ReplyOf(Current->page, Current->flags & kFlagNoPage);
  }
  scripted::Functions().getUrl(url, capture);
}

// The scripted PostUrl, answering the response at whatever address the
// plug-in posts to.
void PLG_CALL PostUrl(const char *url, const char *fields,
                      ReceiveTextFunc capture) {
  scripted::Script.posts[TextOf(url)] =
      ReplyOf(Current->post, Current->flags & kFlagNoPost);
  scripted::Functions().postUrl(url, fields, capture);
}

} // namespace

bool Called(const ResolverRequest &request, const std::string &name) {
  for (const scripted::HostCall &call : request.calls) {
    if (call.name == name)
      return true;
  }
  return false;
}

bool EndsWith(const std::string &text, const std::string &suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool StartsWith(const std::string &text, const std::string &prefix) {
  // compare stops at the end of text, so a text shorter than the prefix simply comes out unequal.
  return text.compare(0, prefix.size(), prefix) == 0;
}

void RunResolver(const uint8_t *data, size_t size, const ResolverRules &rules) {
  FuzzInput in(data, size);
  ResolverRequest request;
  // The order of these reads is the input format; changing it gives every saved input another
  // meaning.
  request.flags = in.Byte();
  request.lacking = in.Byte();
  request.link = in.Text();
  request.page = in.Text();
  request.post = in.Text();
  request.headers = in.Text();
  request.captcha = in.Text();
  request.workDir = WorkDir();
  Current = &request;
  Rules = &rules;

  // The script is global and outlives a run, so it is reset before this input's replies go into
  // it.
  scripted::Reset();
  scripted::HostScript &script = scripted::Script;
  const uint8_t flags = request.flags;
  script.headers = ReplyOf(request.headers, flags & kFlagNoHeaders);
  script.captcha = ReplyOf(request.captcha, flags & kFlagNoCaptcha);
  const struct {
    uint8_t bit;
    const char *name;
  } lackable[] = {{kLackShowMsg, "ShowMsg"},
                  {kLackShowHAWindow, "ShowHAWindow"},
                  {kLackGetHeaders, "GetHeaders"},
                  {kLackModQuery, "ModQuery"}};
  for (const auto &l : lackable) {
    if (request.lacking & l.bit)
      script.lacking.insert(l.name);
  }

  const scripted::HostFunctions host = scripted::Functions();
  // Only the two request functions are wrapped; the others go straight to the scripted host.
  PlgInit(GetUrl, PostUrl, host.addLog,
          (request.lacking & kLackGetHostFunc) ? nullptr : host.getHostFunc,
          host.saveText, host.setResult, (flags & kFlagDebug) ? 1 : 0,
          request.workDir.c_str());
  scripted::Calls.clear(); // the announcement is no answer to the request
  PlgGetDirectLink(request.link.c_str());
  PlgDestroy();
  // Copied after PlgDestroy, so calls the plug-in makes while shutting down are judged along with
  // those of the request.
  request.calls = scripted::Calls;

  FUZZ_REQUIRE(scripted::NullTexts == 0, "the plug-in passed a null text");
  const std::vector<std::string> answers = scripted::Answers();
  // The details are evaluated only when the check fails, and then there are at least two answers
  // to index.
  FUZZ_REQUIRE(answers.size() <= 1,
               answers.size() << " answers, the first " << Quoted(answers[0])
                              << ", the second " << Quoted(answers[1]));
  // The answer points into a local vector, so a rule must not keep the pointer after it returns.
  rules.checkAnswer(request, answers.empty() ? nullptr : &answers[0]);
  Current = nullptr;
}

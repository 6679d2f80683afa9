/*
 * Plays the host's side of the plug-in interface. The services take no context argument, so they
 * share globals: Script holds the answers, Calls the record, and two counters note null texts and
 * escaped exceptions. A service records its call before it plays a reply, so calls made from
 * inside the capture callback stand after the one that caused them. Reset has to run between
 * tests, or answers and records carry over.
 */
#include "scripted_host.h"

#include <fstream>

#include "alloc_gate.h"

namespace scripted {

HostScript Script;
std::vector<HostCall> Calls;
int NullTexts = 0;
int CaptureThrows = 0;

namespace {

// A null is recorded as an empty text, so only NullTexts tells the two apart.
std::string Arg(const char *text) {
  if (text == nullptr) {
    ++NullTexts;
    return "";
  }
  return text;
}

void Record(std::string name, std::vector<std::string> args) {
  Calls.push_back({std::move(name), std::move(args)});
}

void Play(const Reply &reply, ReceiveTextFunc capture) {
  for (const Delivery &d : reply) {
    try {
      // Covers just this one capture call. It ends before the handler below runs, so the counting
      // there is back on the host's side.
      const alloc_gate::PluginSide plugin;
      capture(d ? d->c_str() : nullptr);
    } catch (...) {
      ++CaptureThrows;
      // The exception goes on into the plug-in code that called the service, and the remaining
      // deliveries are dropped.
      throw;
    }
  }
}

void Play(const std::map<std::string, Reply> &replies, const std::string &key,
          ReceiveTextFunc capture) {
  // An unknown key leaves capture uncalled, which differs from delivering an empty text or a null.
  const auto it = replies.find(key);
  if (it != replies.end())
    Play(it->second, capture);
}

void PLG_CALL GetUrl(const char *url, ReceiveTextFunc capture) {
  const alloc_gate::HostSide host;
  const std::string u = Arg(url);
  Record("GetUrl", {u});
  // "a|b|c.bin" splits into the address "a|b" and the path "c.bin".
  const size_t bar = u.rfind('|');
  if (bar != std::string::npos) {
    const auto file = Script.downloads.find(u.substr(0, bar));
    if (file != Script.downloads.end()) {
      // The temporary stream closes at the end of the statement, so the file is complete before
      // capture is called.
      std::ofstream(u.substr(bar + 1), std::ios::binary) << file->second;
    }
  }
  // The lookup takes the whole text, bar and path included, so a download can have a reply too.
  Play(Script.pages, u, capture);
}

void PLG_CALL PostUrl(const char *url, const char *fields,
                      ReceiveTextFunc capture) {
  const alloc_gate::HostSide host;
  const std::string u = Arg(url);
  // The fields are only recorded; the reply is chosen by url alone.
  Record("PostUrl", {u, Arg(fields)});
  Play(Script.posts, u, capture);
}

void PLG_CALL AddLog(const char *text) {
  const alloc_gate::HostSide host;
  Record("AddLog", {Arg(text)});
}

void PLG_CALL SaveText(const char *path, const char *text) {
  const alloc_gate::HostSide host;
  Record("SaveText", {Arg(path), Arg(text)});
}

void PLG_CALL SetResult(const char *text) {
  const alloc_gate::HostSide host;
  Record("SetResult", {Arg(text)});
}

void PLG_CALL ShowMsg(const char *text, int32_t kind) {
  const alloc_gate::HostSide host;
  Record("ShowMsg", {Arg(text), std::to_string(kind)});
}

void PLG_CALL ShowHAWindow(const char *imagePath, int32_t zero,
                           ReceiveTextFunc capture) {
  const alloc_gate::HostSide host;
  Record("ShowHAWindow", {Arg(imagePath), std::to_string(zero)});
  Play(Script.captcha, capture);
}

void PLG_CALL GetHeaders(ReceiveTextFunc capture) {
  const alloc_gate::HostSide host;
  Record("GetHeaders", {});
  Play(Script.headers, capture);
}

void PLG_CALL ModQuery(const char *text) {
  const alloc_gate::HostSide host;
  Record("ModQuery", {Arg(text)});
}

HostFunc PLG_CALL GetHostFunc(const char *name) {
  const alloc_gate::HostSide host;
  const std::string n = Arg(name);
  Record("GetHostFunc", {n});
  // Checked before the known names, so a script can withdraw any of them.
  if (Script.lacking.count(n))
    return nullptr;
  // The caller must cast the pointer back to the function's real signature before calling it.
  if (n == "ShowMsg")
    return reinterpret_cast<HostFunc>(ShowMsg);
  if (n == "ShowHAWindow")
    return reinterpret_cast<HostFunc>(ShowHAWindow);
  if (n == "GetHeaders")
    return reinterpret_cast<HostFunc>(GetHeaders);
  if (n == "ModQuery")
    return reinterpret_cast<HostFunc>(ModQuery);
  return nullptr;
}

} // namespace

// Lets gtest print a call readably, as in PostUrl("u", "f"). It is found through the namespace of
// HostCall, so it must stay in scripted.
void PrintTo(const HostCall &call, std::ostream *os) {
  *os << call.name << "(";
  for (size_t i = 0; i < call.args.size(); ++i) {
    *os << (i ? ", " : "") << '"' << call.args[i] << '"';
  }
  *os << ")";
}

void Reset() {
  Script = HostScript();
  Calls.clear();
  NullTexts = 0;
  CaptureThrows = 0;
}

HostFunctions Functions() {
  return {GetUrl, PostUrl, AddLog, GetHostFunc, SaveText, SetResult};
}

std::vector<std::string> ArgsOf(const std::string &name) {
  std::vector<std::string> args;
  for (const HostCall &call : Calls) {
    // A call without arguments, such as GetHeaders, adds an empty text, so the result has one
    // entry per call.
    if (call.name == name)
      args.push_back(call.args.empty() ? "" : call.args[0]);
  }
  return args;
}

} // namespace scripted

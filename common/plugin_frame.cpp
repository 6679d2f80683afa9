#include "plugin_frame.h"

#include <utility>

#ifdef _WIN32
#define PLG_EXPORT extern "C"
#else
#define PLG_EXPORT extern "C" __attribute__((visibility("default")))
#endif

HostTableRecord HostTable;
std::string ReceivedText;

namespace {

// Whether PlgInit has run and PlgDestroy has not: requests outside that
// window do nothing at all.
bool Ready = false;

std::string TextOf(const char *text) { return text ? std::string(text) : ""; }

// Runs an entry point's body. No exception may leave an entry point:
// unwinding into a host written in another language ends the host (the
// 32-bit Windows one crashes). A call cut short, such as a request whose page
// is too large to hold, ends without an answer.
template <typename Body> void Guarded(Body body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

template <typename Func>
Func LookUp(unsigned wanted, unsigned flag, const char *name) {
  if ((wanted & flag) == 0 || HostTable.GetHostFunc == nullptr)
    return nullptr;
  return reinterpret_cast<Func>(HostTable.GetHostFunc(name));
}

} // namespace

// The host calls this from inside its own service, so an exception must not
// leave it: it would unwind through the host's frames. A text that cannot be
// copied counts as none delivered.
extern "C" void PLG_CALL ReceiveText(const char *text) {
  try {
    ReceivedText = TextOf(text);
  } catch (...) {
    ReceivedText.clear();
  }
}

namespace {

// The delivered text, taken out of the slot rather than copied: a page can
// be large, and every reader of the slot empties it before asking anyway.
std::string TakeReceivedText() { return std::exchange(ReceivedText, {}); }

// GetUrl as the host reads it: a request with a "|" is the download form.
std::string GetRequest(const std::string &request) {
  ReceivedText.clear();
  if (HostTable.GetUrl)
    HostTable.GetUrl(request.c_str(), ReceiveText);
  return TakeReceivedText();
}

} // namespace

std::string HttpGet(const std::string &url) {
  return GetRequest(EscapeBars(url));
}

std::string HttpPost(const std::string &url, const std::string &fields) {
  ReceivedText.clear();
  if (HostTable.PostUrl) {
    HostTable.PostUrl(url.c_str(), fields.c_str(), ReceiveText);
  }
  return TakeReceivedText();
}

std::string EscapeBars(const std::string &address) {
  std::string escaped;
  escaped.reserve(address.size());
  for (char c : address) {
    if (c == '|') {
      escaped += "%7C";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void HttpDownload(const std::string &address, const std::string &path) {
  GetRequest(EscapeBars(address) + "|" + path);
}

std::string CaptchaAnswer(const std::string &imagePath) {
  ReceivedText.clear();
  if (HostTable.ShowHAWindow) {
    HostTable.ShowHAWindow(imagePath.c_str(), 0, ReceiveText);
  }
  return TakeReceivedText();
}

void SetResultText(const std::string &text) {
  if (HostTable.SetResult)
    HostTable.SetResult(text.c_str());
}

void AddLogText(const std::string &text) {
  if (HostTable.AddLog)
    HostTable.AddLog(text.c_str());
}

void SaveTextFile(const std::string &path, const std::string &text) {
  if (HostTable.SaveText)
    HostTable.SaveText(path.c_str(), text.c_str());
}

void ShowMsgText(const std::string &text, int kind) {
  if (HostTable.ShowMsg)
    HostTable.ShowMsg(text.c_str(), kind);
}

void AnnounceHosts(std::initializer_list<const char *> hosts) {
  std::string text;
  for (const char *host : hosts) {
    if (!text.empty())
      text += '\n';
    text += host;
  }
  SetResultText(text + "|1036");
}

void DebugLog(const std::string &text) {
  if (HostTable.DebugMode)
    AddLogText(text);
}

void DebugSave(const std::string &fileName, const std::string &text) {
  if (HostTable.DebugMode)
    SaveTextFile(HostTable.WorkDir + fileName, text);
}

PLG_EXPORT void PLG_CALL PlgInit(GetUrlFunc getUrl, PostUrlFunc postUrl,
                                 AddLogFunc addLog, GetHostFuncFunc getHostFunc,
                                 SaveTextFunc saveText, SetResultFunc setResult,
                                 int32_t debug, const char *workDir) {
  Guarded([&] {
    // Until the table is whole again: after a PlgInit cut short, requests
    // do nothing rather than run with half of a new table.
    Ready = false;
    HostTable.GetUrl = getUrl;
    HostTable.PostUrl = postUrl;
    HostTable.AddLog = addLog;
    HostTable.SaveText = saveText;
    HostTable.SetResult = setResult;
    HostTable.GetHostFunc = getHostFunc;

    const unsigned wanted = ThisPlugin.lookUps;
    HostTable.ShowMsg = LookUp<ShowMsgFunc>(wanted, kShowMsg, "ShowMsg");
    HostTable.ShowHAWindow =
        LookUp<ShowHAWindowFunc>(wanted, kShowHAWindow, "ShowHAWindow");
    HostTable.GetHeaders =
        LookUp<GetHeadersFunc>(wanted, kGetHeaders, "GetHeaders");
    HostTable.ModQuery = LookUp<ModQueryFunc>(wanted, kModQuery, "ModQuery");

    HostTable.DebugMode = (static_cast<uint32_t>(debug) & 0xFF) == 1;
    HostTable.WorkDir = TextOf(workDir);
    Ready = true;
    ThisPlugin.announce();
  });
}

PLG_EXPORT void PLG_CALL PlgGetDirectLink(const char *link) {
  Guarded([&] {
    if (Ready)
      ThisPlugin.resolve(TextOf(link));
  });
}

PLG_EXPORT void PLG_CALL PlgDestroy(void) {
  Guarded([] {
    HostTable.GetUrl = nullptr;
    HostTable.PostUrl = nullptr;
    Ready = false;
  });
}

// The frame that every plug-in shares: the three exports, the table of host
// functions, the capture slot and the bridges over the host's services.
// A plug-in supplies ThisPlugin; the frame calls nothing else of it.
#ifndef PLG_COMMON_PLUGIN_FRAME_H
#define PLG_COMMON_PLUGIN_FRAME_H

#include <initializer_list>
#include <string>

#include "host_services.h"

// The host functions and settings that PlgInit hands over. The optional
// functions are null when the host lacks them (or the plug-in does not look
// them up); a null function is never called.
struct HostTableRecord {
  GetUrlFunc GetUrl = nullptr;
  PostUrlFunc PostUrl = nullptr;
  bool DebugMode = false;
  std::string WorkDir;
  AddLogFunc AddLog = nullptr;
  SaveTextFunc SaveText = nullptr;
  ShowMsgFunc ShowMsg = nullptr;
  SetResultFunc SetResult = nullptr;
  ShowHAWindowFunc ShowHAWindow = nullptr;
  GetHeadersFunc GetHeaders = nullptr;
  ModQueryFunc ModQuery = nullptr;
  GetHostFuncFunc GetHostFunc = nullptr;
};

extern HostTableRecord HostTable;

// The one capture slot: the text a host service delivered last.
extern std::string ReceivedText;

// The capture callback handed to the host's services: fills the slot. It
// lets no exception out; a text it cannot copy leaves the slot empty.
extern "C" void PLG_CALL ReceiveText(const char *text);

// The optional host functions a plug-in uses, as flags. PlgInit looks the
// chosen ones up in the order of the flags' values.
enum OptionalHostFuncs : unsigned {
  kShowMsg = 1,
  kShowHAWindow = 2,
  kGetHeaders = 4,
  kModQuery = 8,
};

// What a plug-in tells the frame about itself.
struct PluginInfo {
  // OptionalHostFuncs flags: what PlgInit looks up through GetHostFunc.
  unsigned lookUps;
  // Makes the one SetResult call of PlgInit, once the table is filled.
  void (*announce)();
  // Resolves one page link; hands at most one answer to SetResult.
  void (*resolve)(const std::string &link);
};

extern const PluginInfo ThisPlugin;

// The response body for url; empty when the host delivered nothing. A "|"
// in url is sent as "%7C": the host would take the text after it for a file
// to store the body in, so a link holding one could move or overwrite a file.
std::string HttpGet(const std::string &url);
// The response body after posting a field list to url; empty when nothing.
std::string HttpPost(const std::string &url, const std::string &fields);

// Has the host store address's body in the file at path (GetUrl's download
// form). A "|" in the address is sent as "%7C": the host splits at the
// last "|", so an address from a page could otherwise move the file.
void HttpDownload(const std::string &address, const std::string &path);
// address with every "|" written as "%7C".
std::string EscapeBars(const std::string &address);

// The captcha window's answer for the image at imagePath: empty when the
// host has no window or delivered nothing.
std::string CaptchaAnswer(const std::string &imagePath);

// Calls the host's service when the host supplied it, and not otherwise.
void SetResultText(const std::string &text);
void AddLogText(const std::string &text);
void SaveTextFile(const std::string &path, const std::string &text);
void ShowMsgText(const std::string &text, int kind);

// The announcement: host names joined by LF, then "|1036".
void AnnounceHosts(std::initializer_list<const char *> hosts);

// The debug-only forms of logging and of saving a page copy as a file of
// the work directory.
void DebugLog(const std::string &text);
void DebugSave(const std::string &fileName, const std::string &text);

#endif

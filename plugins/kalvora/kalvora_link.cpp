// KalvoraLink: page, redirect report, status texts, captcha, form post, and
// the link inside a script line of the result page.
#include <array>

#include "form_reader.h"
#include "plugin_frame.h"
#include "text_utils.h"
#include "work_files.h"

namespace {

const char kBaseUrl[] = "http://www.kalvora.com";

// The code typed for the latest captcha.
std::string TypedCode;

// The status texts of the first page, tested in this order.
const struct {
  const char *marker;
  const char *answer;
} kStatuses[] = {
    {"404 Not Found", "%notfound%"},
    {"file was removed", "%deleted%"},
    {"has expired due to inactivity", "%deleted%"},
    {"link you have clicked is not available.", "%notfound%"},
    {"All download slots",
     "%Server return: All download slots assigned to your country are in "
     "use. Please try again later."},
};

// The target of the latest response's "Location:" line: the bytes after the
// colon and any spaces or tabs, up to the line's carriage return. Empty when
// the host cannot tell the headers or there is no such line.
std::string HttpLocation() {
  ReceivedText.clear();
  if (HostTable.GetHeaders == nullptr)
    return {};
  HostTable.GetHeaders(ReceiveText);
  const std::string &headers = ReceivedText;
  const int location = Pos("Location:", headers);
  if (location == 0)
    return {};
  size_t start = static_cast<size_t>(location) - 1 + sizeof "Location:" - 1;
  while (start < headers.size() &&
         (headers[start] == ' ' || headers[start] == '\t')) {
    ++start;
  }
  const size_t end = headers.find('\r', start);
  if (end == std::string::npos)
    return {};
  return headers.substr(start, end - start);
}

// The captcha window's answer up to its first "|".
std::string AskCaptchaCode(const std::string &imagePath) {
  std::array<std::string, 2> parts;
  SplitText(CaptchaAnswer(imagePath), parts, '|');
  return parts[0];
}

void Announce() {
  // Without a captcha window this plug-in cannot work at all.
  if (HostTable.ShowHAWindow == nullptr) {
    ShowMsgText("You need update Brannock for use this plugin!", 2);
    SetResultText("%error%|0");
    return;
  }
  AnnounceHosts({"kalvora.com", "www.kalvora.com"});
}

void Resolve(const std::string &link) {
  DeleteWorkFiles({"Kalvora1.html", "Kalvora2.html", "Kalvora.gif"});
  const std::string page = HttpGet(link);
  const std::string location = HttpLocation();
  // An empty text is no URL; handing it over would erase the host's record.
  if (HostTable.ModQuery && !location.empty()) {
    HostTable.ModQuery(location.c_str());
  }
  DebugSave("Kalvora1.html", page);
  if (page.empty())
    return;
  for (const auto &status : kStatuses) {
    if (Pos(status.marker, page) > 0) {
      SetResultText(status.answer);
      return;
    }
  }

  const int captcha = Pos("/capgen.php?", page);
  if (captcha == 0)
    return;
  const std::string rest = CopyFrom(page, captcha);
  const int quote = Pos("\"", rest);
  if (quote == 0)
    return;
  const std::string imageFile = HostTable.WorkDir + "Kalvora.gif";
  HttpDownload(kBaseUrl + CopyText(rest, 1, quote - 1), imageFile);
  if (!FileExists(imageFile)) {
    SetResultText("%Can't find Kalvora.gif");
    return;
  }
  if (HostTable.ShowHAWindow == nullptr)
    return;

  TypedCode = AskCaptchaCode(imageFile);
  AddLogText("KalvoraPLG: Code=" + TypedCode);
  if (TypedCode.size() > 3) {
    SetResultText("%Error recognition code|1");
    return;
  }

  const int form = PosFrom("<form", page, captcha);
  if (form == 0)
    return;
  std::string formText = CopyFrom(page, form);
  std::string fields;
  ReadForm(formText, formText, fields, false);
  fields = ReplaceNoCase(fields, "imagestring=", "imagestring=" + TypedCode);
  const std::string &action = formText;
  DebugLog("POST to " + action + ", data: " + fields);
  const std::string result = HttpPost(action, fields);
  DebugSave("Kalvora2.html", result);
  if (result.empty())
    return;
  if (Pos("404 Not Found", result) > 0) {
    SetResultText("%notfound%");
    return;
  }

  const int linkMarker = Pos("downloadhtml\").innerHTML", result);
  if (linkMarker == 0)
    return;
  const int start = PosFrom("http:", result, linkMarker);
  if (start == 0)
    return;
  const std::string tail = CopyFrom(result, start);
  const int end = Pos("\"", tail);
  if (end == 0)
    return;
  SetResultText(CopyText(tail, 1, end - 1) + "|50");
}

} // namespace

const PluginInfo ThisPlugin = {
    kShowMsg | kShowHAWindow | kGetHeaders | kModQuery, Announce, Resolve};

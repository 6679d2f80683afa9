// TessivoLink: page, captcha image, form posted back to the link itself,
// and the direct link after a Cyrillic marker in the response.
#include <array>

#include "form_reader.h"
#include "plugin_frame.h"
#include "text_utils.h"
#include "work_files.h"

namespace {

// Windows-1251 bytes of the service's two Cyrillic markers.
const char kNotFoundMarker[] = "\xED\xE5 \xED\xE0\xE9\xE4\xE5\xED !!!</p>";
const char kLinkMarker[] =
    "\xD1\xF1\xFB\xEB\xEA\xE0 \xE4\xEB\xFF \xF1\xEA\xE0\xF7\xE8\xE2\xE0"
    "\xED\xE8\xFF";

// The captcha window's answer up to its first "|"; empty when there is no
// image to show or no window to show it in.
std::string AskCaptchaCode(const std::string &imagePath) {
  if (!FileExists(imagePath))
    return {};
  std::array<std::string, 2> parts;
  SplitText(CaptchaAnswer(imagePath), parts, '|');
  DebugLog("Code: " + parts[0]);
  return parts[0];
}

void Announce() {
  AnnounceHosts({"tessivo.ru", "www.tessivo.ru", "tessivo.com",
                 "www.tessivo.com", "tessivo.net", "www.tessivo.net",
                 "tessivo.org"});
}

void Resolve(const std::string &link) {
  DeleteWorkFiles({"tessivo1.html", "tessivo1.gif", "tessivo2.html"});
  const std::string page = HttpGet(link);
  DebugSave("tessivo1.html", page);
  if (page.empty())
    return;
  if (Pos("File not found!", page) > 0 || Pos(kNotFoundMarker, page) > 0) {
    SetResultText("%notfound%");
    return;
  }

  const int imageMarker = Pos("random/images/", page);
  if (imageMarker == 0)
    return;
  const int openQuote = BackPos("\"", page, imageMarker);
  if (openQuote < 0)
    return;
  const std::string rest = CopyFrom(page, openQuote + 1);
  const int closeQuote = Pos("\"", rest);
  if (closeQuote == 0)
    return;
  const std::string imageAddress =
      EscapeBars(SiteRoot(link) + CopyText(rest, 1, closeQuote - 1));
  const std::string imageFile = HostTable.WorkDir + "tessivo1.gif";
  DebugLog("Get image from <" + imageAddress + "> to <" + imageFile + ">");
  HttpDownload(imageAddress, imageFile);

  const std::string code = AskCaptchaCode(imageFile);
  if (code.empty())
    return;

  // With no "<form" before the image, the copy starts at the page's start.
  const std::string formText =
      CopyFrom(page, BackPos("<form", page, imageMarker));
  std::string action, fields;
  ReadForm(formText, action, fields, true);
  fields =
      ReplaceNoCase(fields, "confirmed_number=", "confirmed_number=" + code);
  DebugLog("POST to <" + link + ">, data: <" + fields + ">");
  const std::string response = HttpPost(link, fields);
  DebugSave("tessivo2.html", response);
  if (response.empty())
    return;
  if (Pos("ile not found!", response) > 0) {
    SetResultText("%notfound%");
    return;
  }
  if (Pos("HTag3", response) > 0) {
    SetResultText("%Code wrong!");
    return;
  }

  const int linkMarker = Pos(kLinkMarker, response);
  if (linkMarker == 0)
    return;
  const int start = PosFrom("http:", response, linkMarker);
  if (start == 0)
    return;
  const std::string tail = CopyFrom(response, start);
  const int end = Pos("\"", tail);
  if (end == 0)
    return;
  SetResultText(CopyText(tail, 1, end - 1) + "|10");
}

} // namespace

const PluginInfo ThisPlugin = {kShowMsg | kShowHAWindow, Announce, Resolve};

// KalvoraLink: page, redirect report, status texts, captcha, form post, and
// the link inside a script line.
#include "plugin_frame.h"

namespace {

void Announce() {
  // Without a captcha window this plug-in cannot work at all.
  if (HostTable.ShowHAWindow == nullptr) {
    ShowMsgText("You need update Brannock for use this plugin!", 2);
    SetResultText("%error%|0");
    return;
  }
  AnnounceHosts({"kalvora.com", "www.kalvora.com"});
}

void Resolve(const std::string &) {}

} // namespace

const PluginInfo ThisPlugin = {
    kShowMsg | kShowHAWindow | kGetHeaders | kModQuery, Announce, Resolve};

// TessivoLink: page, captcha image, form posted back to the link itself.
#include "plugin_frame.h"

namespace {

void Announce() {
  AnnounceHosts({"tessivo.ru", "www.tessivo.ru", "tessivo.com",
                 "www.tessivo.com", "tessivo.net", "www.tessivo.net",
                 "tessivo.org"});
}

void Resolve(const std::string &) {}

} // namespace

const PluginInfo ThisPlugin = {kShowMsg | kShowHAWindow, Announce, Resolve};

// DurmelleLink: one page, no captcha. The direct link is the value of the
// last href before "File size:".
#include "plugin_frame.h"
#include "text_utils.h"
#include "work_files.h"

namespace {

void Announce() { AnnounceHosts({"durmelle.com", "www.durmelle.com"}); }

void Resolve(const std::string &link) {
  DeleteWorkFiles({"Durmelle.html"});
  std::string page = HttpGet(link);
  DebugSave("Durmelle.html", page);
  if (page.empty())
    return;

  for (const char *gone :
       {"404 Not Found", "Invalid file ID", "File is deleted"}) {
    if (Pos(gone, page) > 0) {
      SetResultText("%notfound%");
      return;
    }
  }

  const int anchor = Pos("File size:", page);
  if (anchor == 0)
    return;
  const int href = BackPos("href=\"", page, anchor);
  if (href < 0)
    return;
  page = CopyFrom(page, href + 6);
  const int quote = Pos("\"", page);
  if (quote == 0)
    return;
  SetResultText(CopyText(page, 1, quote - 1) + "|5");
}

} // namespace

const PluginInfo ThisPlugin = {kShowMsg, Announce, Resolve};

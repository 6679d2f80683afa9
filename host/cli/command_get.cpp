// plghost get: each URL resolved and its file downloaded, by plghost or by
// a running aria2c.
#include <unistd.h>

#include <cstdlib>

#include "cli/command_settings.h"
#include "cli/commands.h"
#include "cli/run_links.h"
#include "core/exit_codes.h"
#include "download/aria2_rpc.h"

int RunGetCommand(const Options &o) {
  const auto links = GatherLinks(o);
  if (!links)
    return kExitUsage;
  RunSettings run = MakeRunSettings(o);
  DownloadSettings &download = run.download.emplace(MakeDownloadSettings(o));
  // Bars of parallel downloads would overwrite each other.
  download.progressBar = isatty(STDERR_FILENO) && o.jobs == 1;
  // aria2 makes the folder it writes in: it may run as another user, or on
  // another machine.
  if (o.downloader == "aria2") {
    Aria2Settings &a = run.aria2.emplace();
    if (!o.aria2Rpc.empty())
      a.rpcUrl = o.aria2Rpc;
    const char *secret = std::getenv(kAria2SecretVariable);
    a.secret = !o.aria2Secret.empty() ? o.aria2Secret : secret ? secret : "";
    a.wait = o.aria2Wait;
    a.maxTimeSeconds = o.http.maxTimeSeconds;
  } else if (!PrepareOutputDir(o.outputDir)) {
    return kExitWrite;
  }
  return RunLinks(o, *links, std::move(run));
}

// plghost serve: the queue, run with the same settings as get's, the
// captchas asked in the page, the files downloaded by plghost or by a pool
// of aria2 daemons.
#include <filesystem>
#include <memory>
#include <mutex>

#include "cli/aria2_secrets.h"
#include "cli/command_settings.h"
#include "cli/commands.h"
#include "core/error_line.h"
#include "core/exit_codes.h"
#include "web/serve.h"

namespace fs = std::filesystem;

int RunServeCommand(const Options &o) {
  if (!PrepareOutputDir(o.outputDir))
    return kExitWrite;
  std::mutex logMutex;
  HostSettings settings = MakeHostSettings(o, logMutex);
  settings.captcha.mode = ChooseCaptchaMode(
      o.captchaMode.empty() ? "auto" : o.captchaMode, "", false);
  if (settings.captcha.mode != CaptchaMode::kAsk)
    ChooseOcr(o, settings.captcha);
  RunSettings run = MakeRunSettings(o);
  run.download = MakeDownloadSettings(o);
  std::unique_ptr<Aria2Pool> pool;
  if (o.downloader == "aria2") {
    std::vector<Aria2Daemon> daemons;
    std::string error;
    if (!ServeDaemons(o, daemons, error)) {
      ErrorLine("plghost: ", error);
      return kExitUsage;
    }
    pool = std::make_unique<Aria2Pool>(std::move(daemons), o.aria2DownAfter,
                                       o.http.maxTimeSeconds);
    run.aria2Pool = pool.get();
  }
  run.logMutex = &logMutex;
  run.outputDir = fs::absolute(o.outputDir);
  ServeSettings serve;
  serve.listen = o.listen;
  serve.stateDir = o.stateDir;
  serve.jobs = o.jobs;
  serve.pluginFolders = SearchedFolders(o);
  return RunServe(serve, settings, run);
}

// plghost serve: the queue, run with the same settings as get's, the
// captchas asked in the page.
#include <filesystem>
#include <mutex>

#include "cli/command_settings.h"
#include "cli/commands.h"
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
  run.logMutex = &logMutex;
  run.outputDir = fs::absolute(o.outputDir);
  ServeSettings serve;
  serve.listen = o.listen;
  serve.stateDir = o.stateDir;
  serve.jobs = o.jobs;
  serve.pluginFolders = SearchedFolders(o);
  return RunServe(serve, settings, run);
}

#include "cli/command_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "captcha/captcha_reader.h"
#include "core/printable.h"
#include "plugin/plugin_search.h"

namespace fs = std::filesystem;

HostSettings MakeHostSettings(const Options &o, std::mutex &logMutex) {
  HostSettings settings;
  settings.http = o.http;
  settings.retry = o.retry;
  settings.captcha = o.captcha;
  settings.verbose = o.verbose;
  settings.logMutex = &logMutex;
  return settings;
}

RunSettings MakeRunSettings(const Options &o) {
  RunSettings run;
  run.retries = o.retries;
  run.outputDir = o.outputDir;
  return run;
}

DownloadSettings MakeDownloadSettings(const Options &o) {
  DownloadSettings download = o.download;
  download.retry = o.retry;
  download.verbose = o.verbose;
  return download;
}

CaptchaMode ChooseCaptchaMode(const std::string &chosen,
                              const std::string &command, bool terminal) {
  if (chosen == "auto")
    return CaptchaMode::kAuto;
  if (chosen == "ocr")
    return CaptchaMode::kOcr;
  if (chosen == "ask" || !command.empty())
    return CaptchaMode::kAsk;
  return terminal ? CaptchaMode::kAuto : CaptchaMode::kOcr;
}

void ChooseOcr(const Options &o, CaptchaSettings &captcha) {
  captcha.ocrEngine =
      o.ocrEngine == "tesseract" ? OcrEngine::kTesseract : OcrEngine::kCnn;
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  captcha.ocrModel =
      !o.ocrModel.empty()
          ? fs::path(o.ocrModel)
          : DefaultOcrModel(exe, PLGHOST_INSTALLED_OCR_MODEL_REL,
                            PLGHOST_BUILD_EXE, PLGHOST_BUILD_OCR_MODEL);
  SetOcrModule(DefaultOcrModule(exe, PLGHOST_INSTALLED_OCR_MODULE_REL,
                                PLGHOST_BUILD_EXE, PLGHOST_BUILD_OCR_MODULE));
}

bool PrepareOutputDir(const std::string &dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (!error && !fs::is_directory(dir, error))
    error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    std::cerr << "plghost: cannot create the output folder " << dir << ": "
              << error.message() << "\n";
    return false;
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    std::cerr << "plghost: cannot write in the output folder " << dir << ": "
              << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

std::vector<fs::path> SearchedFolders(const Options &o) {
  return PluginFolders(
      ThisProcessSearch(o.pluginDirs, PLGHOST_INSTALLED_PLUGINS_REL,
                        PLGHOST_BUILD_EXE, PLGHOST_PLUGIN_DIR));
}

std::string FolderList(const std::vector<fs::path> &folders) {
  std::string list;
  for (const fs::path &folder : folders)
    list += (list.empty() ? "" : ", ") + Printable(folder.string());
  return list;
}

void TellNotes(const Options &o, const PluginRegistry &registry) {
  if (!o.verbose)
    return;
  for (const std::string &note : registry.notes())
    std::cerr << "plghost: " << Printable(note) << "\n";
}

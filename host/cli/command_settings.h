// What the commands make of the options: the settings of the layers below,
// the plug-in folders, the output folder.
#ifndef PLGHOST_COMMAND_SETTINGS_H
#define PLGHOST_COMMAND_SETTINGS_H

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "captcha/captcha.h"
#include "cli/options.h"
#include "download/download_options.h"
#include "plugin/plugin_registry.h"
#include "plugin/plugin_session.h"
#include "run/run_settings.h"

// The host services of the options: transfers, their limits and retries.
// Its captcha mode, terminal and OCR are the command's to choose.
HostSettings MakeHostSettings(const Options &o, std::mutex &logMutex);

// The run of each link, resolving only: a command that downloads adds
// MakeDownloadSettings, and every command its log mutex.
RunSettings MakeRunSettings(const Options &o);

// How get and serve download, with the run's retry policy and -v.
DownloadSettings MakeDownloadSettings(const Options &o);

// A command given alone is asked, as it always was; a terminal gets the OCR
// with the person behind it; with neither, nobody can be asked, so the OCR
// is all there is.
CaptchaMode ChooseCaptchaMode(const std::string &chosen,
                              const std::string &command, bool terminal);

// The OCR engine, model and module. Nothing of them is loaded here: only
// the first captcha to read loads them.
void ChooseOcr(const Options &o, CaptchaSettings &captcha);

// The output folder, made when missing; false, with one line on stderr,
// when it cannot be made or written. Checked before any link is resolved,
// so that no captcha is spent on a download that cannot be stored.
bool PrepareOutputDir(const std::string &dir);

// The plug-in folders of this run, first first.
std::vector<std::filesystem::path> SearchedFolders(const Options &o);

// The folders as one line: "A, B".
std::string FolderList(const std::vector<std::filesystem::path> &folders);

// With -v, the lines of the plug-ins that were left to others.
void TellNotes(const Options &o, const PluginRegistry &registry);

#endif
